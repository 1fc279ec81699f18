// Directories of root's on a shared volume, held by descriptor: once judged
// root's own, everything done inside goes through the descriptor, so a
// directory another user puts at the name later is never read or written.
#pragma once

#include <string>

#include "vlibc/raii.h"

// Opens the directory at path if it is root's own (not a link, not writable
// by group or others). Invalid (logged) otherwise.
vlibc::UniqueFd UPDTOpenOwnDir(const std::string &path);

// Makes path root's own directory (another user's entry there is moved aside;
// root's own directory is kept, its mode set to mode) and opens it. Invalid
// (logged) when root's own entry of another kind stands there or the
// directory cannot be made.
vlibc::UniqueFd UPDTMakeOwnDir(const std::string &path, mode_t mode);

// Removes the files of root's directory open at fd. 0, or -1 when one stayed.
int UPDTEmptyOwnDir(int fd);

// Empties root's directory open at fd of its files and removes its name,
// path, only while the name is still that directory (a directory another user
// put there instead stays, logged). 0, or -1 when something stayed.
int UPDTRemoveOwnDir(int fd, const std::string &path);
