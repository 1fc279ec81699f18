#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "internal/proc/child_plan.h"
#include "internal/proc/child_status.h"
#include "internal/proc/proc_fork.h"
#include "vlibc/child.h"
#include "vlibc/error.h"
#include "vlibc/proc.h"

namespace vlibc::internal {

int ForkWithPlan(const ChildPlan &plan)
{
    // A detaching parent waits for the intermediate child, whose status must
    // survive a caller that ignores SIGCHLD. Given back by the parent only.
    const bool blDetach = plan.Detaches();
    if (blDetach) ChildStatusAcquire();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        if (blDetach) ChildStatusRelease();
        VLIBC_ERR_SET(ERR_FORK);
        return -1;
    }
    if (pid == 0) {
        plan.Apply();
        return 0;
    }
    if (!blDetach) return pid;
    // The intermediate child ends at once; its status tells whether the
    // grandchild was made.
    int status = 0;
    const int rc = ChildProcess(pid).wait(&status);
    const int err = errno;
    ChildStatusRelease();
    if (rc != 0) return err == ECHILD ? 1 : -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
}

}  // namespace vlibc::internal

int VLIBCProcForkEx(int options) { return vlibc::internal::ForkWithPlan(vlibc::internal::ChildPlan(options)); }

int VLIBCProcFork()
{
    const pid_t pid = fork();
    if (pid < 0) {
        VLIBC_LOG_ERR("fork error, errno=%m");
        return -1;
    }
    if (pid == 0) {
        vlibc::internal::ChildPlan plan;
        for (int target = 0; target <= 2; ++target) plan.Null(target);
        plan.Apply();
    }
    return pid;
}
