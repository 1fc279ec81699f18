// What the helpers for fixed names in shared directories have in common.
#pragma once

#include <sys/types.h>

namespace vlibc::internal {

// Times a fixed name is cleared and claimed again before giving up: someone
// who puts something back at the name each time loses nothing but the race.
inline constexpr int kFixedPathTries = 3;

// Removes the entry at szPath without following it: a file, link, FIFO,
// socket or device is unlinked, a directory removed only when empty. True
// when nothing is there afterwards (also when nothing was).
bool RemoveFixedEntry(const char *szPath);

// Renames the entry at szPath, when it belongs to someone other than the
// calling user (root), to a free name beside it that says whose it was
// ("<name>.moved-aside.uid<uid>.<random>"), without following, opening or
// emptying it, and logs the move with the owner. What that user left there is
// theirs to keep; root only takes the name back. *pblMoved tells whether
// something was moved (may be null). True when nothing of another user's is
// at the name any more (also when root's own entry or nothing is there).
bool MoveAsideForeignEntry(const char *szPath, bool *pblMoved = nullptr);

// Renames the entry szName of the directory dirFd (AT_FDCWD for a path) to
// such a free name beside it, whoever's it is, naming owner in the new name
// and the log line. True when it was moved (*pblMoved set) or is gone.
bool MoveEntryAsideAt(int dirFd, const char *szName, uid_t owner, bool *pblMoved = nullptr);

// Frees szPath for a new entry of root's: another user's entry is moved aside
// (MoveAsideForeignEntry), root's own removed as RemoveFixedEntry does (a
// directory of root's only when empty). True when the name is free.
bool FreeFixedName(const char *szPath);

// Opens the regular file at szPath with flags (O_CREAT, O_EXCL and O_TRUNC
// ignored) without following a link or blocking on a FIFO, and checks with
// fstat that it is a regular file with one name. The descriptor, blocking
// again, or -1 with errno (ELOOP, EISDIR, EEXIST for another type or a second
// name, or the open's own).
int OpenFixedRegular(const char *szPath, int flags);

// True when every directory from szTop down to the one that holds szPath is a
// real directory of the calling user (root), none of them a link: a file
// below it is then reached only through what root made, and nobody else can
// swap a directory on the way for a link. Otherwise false with errno (ENOENT
// missing, ELOOP a link, ENOTDIR another type, EPERM another user's, EINVAL
// szPath not below szTop).
bool OwnDirsDownTo(const char *szTop, const char *szPath);

}  // namespace vlibc::internal
