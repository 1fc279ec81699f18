// Small file and process helpers of the sandbox (not part of its interface).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "sandbox.h"

namespace sandbox::detail {

// Throws std::system_error with errno and a description of what failed.
[[noreturn]] void ThrowErrno(const std::string &what);
[[noreturn]] void ThrowErrno(const std::string &what, int err);

// Creates dir and its missing parents with mode 0755.
void MakeDirs(const std::string &dir);
// Writes one entry at path (parents created), replacing what is there.
void WriteEntry(const std::string &path, const File &file);
// Writes every entry of a tree below base ("a/b" or "/a/b" -> base/a/b).
void WriteTree(const std::string &base, const FileTree &tree);
// Copies a regular file, replacing what is at dst, and gives it mode.
void CopyFile(const std::string &src, const std::string &dst, mode_t mode);
// Reads a whole file; false when it cannot be opened.
bool ReadWholeFile(const std::string &path, std::string &contents);
// Reads a whole file; "" when it cannot be opened.
std::string ReadOrEmpty(const std::string &path);
// Reads a whole regular file without following a link at path or blocking on
// a FIFO there; "" for anything else (a test may have planted it).
std::string ReadRegularOrEmpty(const std::string &path);
// Reads a directory tree (relative path -> entry), skipping "lost+found".
FileTree ReadTree(const std::string &dir);

// Runs a program of this machine (not in the sandbox) and returns its exit
// status; its output goes to `output` when given.
int RunHost(const std::vector<std::string> &argv, std::string *output = nullptr);

// Mounts or throws.
void Mount(const std::string &source, const std::string &target, const std::string &type, unsigned long flags,
           const std::string &data);

}  // namespace sandbox::detail
