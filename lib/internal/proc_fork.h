// The fork with child-preparation options, for the library's own runners.
#pragma once

namespace vlibc::internal {

// VLIBCProcForkEx, except that option 0x04 leaves descriptor keepFd open in
// the child (-1: none), for a channel the runner still needs before the exec.
int ProcForkExKeeping(int options, int keepFd);

// The environment's "PATH=..." entry, or null.
char *EnvPathEntry();

}  // namespace vlibc::internal
