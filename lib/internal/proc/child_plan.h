// What a child does before it runs a program (or, for VLIBCProcForkEx, before
// it goes on as the caller's copy), written down once and carried out one of
// two ways: handed to posix_spawn as file actions and attributes, or done by
// the child of a fork. The steps, in their order:
//
//   1. scheduling priority reset to 0                  (VLIBC_FORK_RESET_NICE)
//   2. environment emptied but for PATH                (VLIBC_FORK_CLEAR_ENV)
//   3. the forking thread's lock-table files closed    (VLIBC_FORK_CLOSE_LOCKS, _CLOSE_FDS)
//   4. standard streams placed: descriptors of the caller first, then
//      "/dev/null" opened read-write                   (VLIBC_FORK_NULL_STDIO, Dup, Null)
//   5. the listed descriptors closed                   (Close)
//   6. every other descriptor from 3 up closed, but one (VLIBC_FORK_CLOSE_FDS, Keep)
//   7. a second fork, the program runs in the grandchild (VLIBC_FORK_DETACH)
//   8. a new session                                   (VLIBC_FORK_SETSID)
//   9. working directory "/"                           (VLIBC_FORK_CHDIR_ROOT)
#pragma once

#include <sys/types.h>

#include <vector>

namespace vlibc::internal {

class ChildPlan {
public:
    // A plan with the steps the fork options ask for (VLIBC_FORK_* bits; other
    // bits make the plan one that only a fork carries out).
    explicit ChildPlan(int forkOptions = 0);

    // Standard stream target (0..2) of the child is the caller's descriptor
    // fd; when fd already is target it only loses its close-on-exec flag.
    void Dup(int fd, int target);
    // Standard stream target of the child is "/dev/null".
    void Null(int target);
    // The child closes fd once its standard streams are placed.
    void Close(int fd);
    // The close of every descriptor from 3 up leaves fd open.
    void Keep(int fd);

    bool Detaches() const;

    // True when posix_spawn can carry the whole plan out: no detach, no
    // priority that is not 0 already, no option it has no counterpart for.
    bool Spawnable() const;
    // Starts the program with posix_spawn. 0 with the child's id in *pPid, or
    // the error number (nothing started). Output the caller buffered is
    // flushed first, as before a fork.
    int Spawn(const char *szPath, char *const rgszArgv[], pid_t *pPid) const;

    // Carries the plan out in the child of a fork; returns in the process that
    // goes on (after a detach, the grandchild). The calls made are
    // async-signal-safe apart from closing the lock table's streams and two
    // log lines the library's contract names (a failed fcntl on a stream that
    // already is its target; a failed second fork): the program is
    // single-threaded, so the child meets no lock another thread holds.
    void Apply() const;

private:
    enum class Stream : unsigned char { Inherit, Null, Fd };

    int options_;
    Stream rgStream_[3] = {Stream::Inherit, Stream::Inherit, Stream::Inherit};
    int rgFd_[3] = {-1, -1, -1};
    std::vector<int> close_;
    int keepFd_ = -1;
};

// The environment's "PATH=..." entry, or null.
char *EnvPathEntry();

}  // namespace vlibc::internal
