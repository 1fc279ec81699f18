// What a hostile local user can leave at a fixed path in a shared directory
// (such as "/tmp") before a program of root's gets there. The planting runs
// as that user ("nobody" unless told otherwise), so the program meets an
// entry it does not own, as it would on an appliance with other users.
#pragma once

#include <string>

enum class Planted {
    Link,           // a symbolic link to `arg` (which may or may not exist)
    Fifo,           // a FIFO nobody reads or writes
    Directory,      // an empty directory
    FullDirectory,  // a directory holding one file
    File,           // a regular file holding `arg`
};

// "Link", "Fifo", ... for test names and messages.
const char *PlantedName(Planted kind);

// Drops the calling process to the user for good (groups, group, user; umask
// 022): 0, or the errno of the step that failed.
int BecomeUser(const char *szUser = "nobody");

// Plants in the calling process after it has dropped to the user; meant for a
// process that ends afterwards, such as the child of Sandbox::runFunction.
// Returns 0, or the errno of the step that failed.
int PlantHere(Planted kind, const std::string &path, const std::string &arg = "", const char *szUser = "nobody");

// The same in a forked child, so the caller keeps its own credentials.
// Returns 0, or the errno of the step that failed (-1 when the child died).
int PlantAs(Planted kind, const std::string &path, const std::string &arg = "", const char *szUser = "nobody");

// The name what another user left at `path` was moved aside to by root
// ("<name>.moved-aside.uid<uid>.<random>" beside it), as a full path; empty
// when there is none. The user is "nobody" unless told otherwise.
std::string MovedAsidePath(const std::string &path, const char *szUser = "nobody");
