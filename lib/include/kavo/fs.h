// Mounted file systems and volume paths, answered from the kernel's mount
// table and file-system statistics. Nothing is kept between calls.
#pragma once

#include <sys/types.h>

// Creates szPath as a directory, with its missing parents. With blReplace a
// component that exists and is not a directory is deleted and made a
// directory; otherwise the call fails (0x0800, EEXIST, for the final
// component; 0xA100, ENOTDIR, for an inner one). A mode of (mode_t)-1 means
// 0777 under the process's creation mask; any other mode is applied as given
// (the mask is restored afterwards). Created directories are given to uid:gid
// unless both are -1; a single -1 stands for the effective user or group.
// When pszStop is given it receives the place in szPath where the walk ended.
// 0, or -1 (0x0D00, 0x0200, 0x0800, 0xA100, 0x3C00).
int KAVOFSMkdirP(const char *szPath, const char **pszStop, int blReplace, uid_t uid, gid_t gid, mode_t mode);
