#include "internal/spawn.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "internal/lock_table.h"
#include "internal/proc_fork.h"
#include "vlibc/proc.h"

extern char **environ;

namespace vlibc::internal {

SpawnPlan::SpawnPlan()
{
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    // A forked child never keeps the forking thread's lock files; neither does this one.
    if (VLIBC_LOCK_ENTRY *pTable = LockTableFind()) {
        for (VLIBC_LOCK_ENTRY *pEntry = pTable; pEntry->id != 0; ++pEntry) {
            if (pEntry->pFile != nullptr) Close(fileno(pEntry->pFile));
        }
    }
}

SpawnPlan::~SpawnPlan()
{
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
}

bool SpawnPlan::SetForkOptions(int options)
{
    constexpr int kSpawnable = VLIBC_FORK_NULL_STDIO | VLIBC_FORK_CLOSE_LOCKS | VLIBC_FORK_CLOSE_FDS |
                               VLIBC_FORK_CLEAR_ENV | VLIBC_FORK_CHDIR_ROOT | VLIBC_FORK_SETSID |
                               VLIBC_FORK_RESET_NICE;
    if ((options & ~kSpawnable) != 0) return false;
    if (options & VLIBC_FORK_RESET_NICE) {
        // Nothing to reset when the priority already is 0.
        errno = 0;
        if (getpriority(PRIO_PROCESS, 0) != 0 || errno != 0) return false;
    }
    if (options & VLIBC_FORK_NULL_STDIO) {
        for (int target = 0; target <= 2; ++target) NullOn(target);
    }
    if (options & VLIBC_FORK_CLOSE_FDS) blOk_ = blOk_ && posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
    if (options & VLIBC_FORK_CHDIR_ROOT) blOk_ = blOk_ && posix_spawn_file_actions_addchdir_np(&actions_, "/") == 0;
    if (options & VLIBC_FORK_SETSID) blOk_ = blOk_ && posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID) == 0;
    blKeepOnlyPath_ = (options & VLIBC_FORK_CLEAR_ENV) != 0;
    return true;
}

void SpawnPlan::Dup2(int fd, int target) { blOk_ = blOk_ && posix_spawn_file_actions_adddup2(&actions_, fd, target) == 0; }

void SpawnPlan::NullOn(int target)
{
    if (!nullFd_) nullFd_.reset(open(VLIBC_DEV_NULL_PATH, O_RDWR | O_CLOEXEC));
    // A descriptor among the standard ones could be replaced before its turn:
    // then the child opens the file itself.
    if (nullFd_.get() > 2) {
        Dup2(nullFd_.get(), target);
    } else {
        blOk_ = blOk_ && posix_spawn_file_actions_addopen(&actions_, target, VLIBC_DEV_NULL_PATH, O_RDWR, 0) == 0;
    }
}

void SpawnPlan::Close(int fd) { blOk_ = blOk_ && posix_spawn_file_actions_addclose(&actions_, fd) == 0; }

int SpawnPlan::Spawn(const char *szPath, char *const rgszArgv[], pid_t *pPid)
{
    if (!blOk_) return ENOMEM;
    char *rgszPathOnly[2] = {EnvPathEntry(), nullptr};
    char *const *envp = blKeepOnlyPath_ ? rgszPathOnly : environ;
    // Output the caller buffered comes before the program's, as with a fork.
    std::fflush(nullptr);
    return posix_spawn(pPid, szPath, &actions_, &attr_, rgszArgv, envp);
}

}  // namespace vlibc::internal
