// What the helpers for fixed names in shared directories have in common.
#pragma once

namespace vlibc::internal {

// Times a fixed name is cleared and claimed again before giving up: someone
// who puts something back at the name each time loses nothing but the race.
inline constexpr int kFixedPathTries = 3;

// Removes the entry at szPath without following it: a file, link, FIFO,
// socket or device is unlinked, a directory removed only when empty. True
// when nothing is there afterwards (also when nothing was).
bool RemoveFixedEntry(const char *szPath);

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
