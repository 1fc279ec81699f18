// Starting a program without running library code in the child: the child
// preparation is handed to posix_spawn as file actions and attributes. Used
// for the option sets that need nothing else; the runners fall back to their
// fork when a set needs more, or when the program cannot be started this way.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include "vlibc/raii.h"

namespace vlibc::internal {

class SpawnPlan {
public:
    SpawnPlan();
    ~SpawnPlan();
    SpawnPlan(const SpawnPlan &) = delete;
    SpawnPlan &operator=(const SpawnPlan &) = delete;

    // Takes the fork options of VLIBCExecl. False when they need a forked child
    // (detach, owner's credentials, a priority to reset, unknown bits).
    bool SetForkOptions(int options);
    void Dup2(int fd, int target);
    void NullOn(int target);  // "/dev/null" opened read-write as target
    void Close(int fd);

    // Starts the program with the environment as the options left it. 0 and
    // the child's id, or the error number (nothing started).
    int Spawn(const char *szPath, char *const rgszArgv[], pid_t *pPid);

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    UniqueFd nullFd_;  // "/dev/null", opened once for every target
    bool blOk_ = true;
    bool blKeepOnlyPath_ = false;
};

}  // namespace vlibc::internal
