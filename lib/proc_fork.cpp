#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal/child_status.h"
#include "internal/lock_table.h"
#include "internal/proc_fork.h"
#include "vlibc/error.h"
#include "vlibc/proc.h"

extern char **environ;

namespace vlibc::internal {
namespace {

// The environment of a child that keeps only PATH. Set up without allocating,
// since the child of a fork may only make async-signal-safe calls.
char *g_rgszChildEnv[2];

void KeepOnlyPath()
{
    g_rgszChildEnv[0] = EnvPathEntry();
    g_rgszChildEnv[1] = nullptr;
    environ = g_rgszChildEnv;
}

// Standard input, output and error on "/dev/null"; nothing when it cannot be opened.
void NullStdio()
{
    const int fd = open(VLIBC_DEV_NULL_PATH, O_RDWR);
    if (fd < 0) return;
    for (int target = 0; target <= 2; ++target) {
        if (fd != target) dup2(fd, target);
    }
    if (fd > 2) close(fd);
}

void CloseRange(unsigned first, unsigned last)
{
    if (first > last) return;
    if (close_range(first, last, 0) == 0) return;
    for (unsigned fd = first; fd <= last; ++fd) close(static_cast<int>(fd));
}

// Every descriptor from 3 up to the open-file limit minus one, except keepFd.
void CloseDescriptors(int keepFd)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= 3) return;
    const rlim_t cap = limit.rlim_cur == RLIM_INFINITY ? 1048576 : limit.rlim_cur;
    const unsigned last = static_cast<unsigned>(cap - 1);
    if (keepFd >= 3 && static_cast<unsigned>(keepFd) <= last) {
        CloseRange(3, static_cast<unsigned>(keepFd) - 1);
        CloseRange(static_cast<unsigned>(keepFd) + 1, last);
    } else {
        CloseRange(3, last);
    }
}

}  // namespace

char *EnvPathEntry()
{
    for (char **ppsz = environ; ppsz != nullptr && *ppsz != nullptr; ++ppsz) {
        if (std::strncmp(*ppsz, "PATH=", 5) == 0) return *ppsz;
    }
    return nullptr;
}

int WaitChild(int pid, int *pStatus)
{
    int rc;
    do {
        rc = waitpid(pid, pStatus, 0);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -1 : 0;
}

int ProcForkExKeeping(int options, int keepFd)
{
    // A detaching parent waits for the intermediate child, whose status must
    // survive a caller that ignores SIGCHLD. Given back by the parent only.
    const bool blDetach = (options & VLIBC_FORK_DETACH) != 0;
    if (blDetach) ChildStatusAcquire();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        if (blDetach) ChildStatusRelease();
        VLIBC_ERR_SET(ERR_FORK);
        return -1;
    }
    if (pid > 0) {
        if (!blDetach) return pid;
        // The intermediate child ends at once; its status tells whether the
        // grandchild was made.
        int status = 0;
        const int rc = WaitChild(pid, &status);
        const int err = errno;
        ChildStatusRelease();
        if (rc != 0) return err == ECHILD ? 1 : -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
    }

    // Child.
    if (options & VLIBC_FORK_RESET_NICE) setpriority(PRIO_PROCESS, 0, 0);
    if (options & VLIBC_FORK_CLEAR_ENV) KeepOnlyPath();
    if (options & (VLIBC_FORK_CLOSE_LOCKS | VLIBC_FORK_CLOSE_FDS)) {
        // A thread without a table holds no lock file.
        if (VLIBC_LOCK_ENTRY *pTable = LockTableFind()) LockTableCloseFiles(pTable);
    }
    if (options & VLIBC_FORK_NULL_STDIO) NullStdio();
    if (options & VLIBC_FORK_CLOSE_FDS) CloseDescriptors(keepFd);

    if (options & VLIBC_FORK_DETACH) {
        const pid_t grandchild = fork();
        if (grandchild < 0) {
            VLIBC_LOG_ERR("Failed to fork(). errno=[%d/%m]", errno);
            _exit(255);
        }
        if (grandchild > 0) _exit(0);
        usleep(1);
    }
    if (options & VLIBC_FORK_SETSID) setsid();
    if (options & VLIBC_FORK_CHDIR_ROOT) (void)!chdir("/");
    return 0;
}

}  // namespace vlibc::internal

int VLIBCProcForkEx(int options) { return vlibc::internal::ProcForkExKeeping(options, -1); }

int VLIBCProcFork()
{
    const pid_t pid = fork();
    if (pid < 0) {
        VLIBC_LOG_ERR("fork error, errno=%m");
        return -1;
    }
    if (pid == 0) vlibc::internal::NullStdio();
    return pid;
}
