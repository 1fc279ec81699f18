#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <new>
#include <optional>
#include <vector>

#include "internal/arg_vector.h"
#include "internal/child_plan.h"
#include "internal/owner_credentials.h"
#include "internal/proc_fork.h"
#include "vlibc/child.h"
#include "vlibc/error.h"
#include "vlibc/proc.h"

namespace {

// Lets the exit status be collected while SA_NOCLDWAIT is set on SIGCHLD, and
// sets the flag back afterwards.
class ChildStatusKeeper {
public:
    ChildStatusKeeper()
    {
        struct sigaction action;
        if (sigaction(SIGCHLD, nullptr, &action) != 0 || !(action.sa_flags & SA_NOCLDWAIT)) return;
        action.sa_flags &= ~SA_NOCLDWAIT;
        blRemoved_ = sigaction(SIGCHLD, &action, nullptr) == 0;
    }
    ~ChildStatusKeeper()
    {
        struct sigaction action;
        if (!blRemoved_ || sigaction(SIGCHLD, nullptr, &action) != 0) return;
        action.sa_flags |= SA_NOCLDWAIT;
        sigaction(SIGCHLD, &action, nullptr);
    }
    ChildStatusKeeper(const ChildStatusKeeper &) = delete;
    ChildStatusKeeper &operator=(const ChildStatusKeeper &) = delete;

private:
    bool blRemoved_ = false;
};

// Starts the program in a forked child that carries the plan out. The
// child's id, 1 after a detached start, or -1.
int ForkAndRun(const char *szPath, int options, vlibc::internal::ChildPlan plan, char *const rgszArgv[])
{
    std::optional<vlibc::internal::OwnerCredentials> owner;
    bool blOwnerFound = true;
    if (options & VLIBC_EXEC_OWNER_CREDS) {
        blOwnerFound = owner.emplace().Prepare(szPath);
        plan.Keep(owner->childFd());
    }

    const int pid = vlibc::internal::ForkWithPlan(plan);
    if (pid == 0) {
        if (owner && (!blOwnerFound || !owner->Apply())) _exit(VLIBC_EXEC_FAILED_STATUS);
        execv(szPath, rgszArgv);
        _exit(VLIBC_EXEC_FAILED_STATUS);
    }
    if (pid > 0 && owner) owner->CollectChildReport();
    return pid;
}

// Starts the program and, unless detached, waits for it.
int RunAndWait(const char *szPath, int options, char *const rgszArgv[])
{
    ChildStatusKeeper keeper;

    // Option sets that need no code in the child are handed to posix_spawn.
    // The fork runs the rest, and also a program that could not be started
    // that way, so its failure is reported as documented.
    const vlibc::internal::ChildPlan plan(options);
    pid_t pid = -1;
    if (!plan.Spawnable() || plan.Spawn(szPath, rgszArgv, &pid) != 0) pid = -1;
    if (pid < 0) {
        pid = ForkAndRun(szPath, options, plan, rgszArgv);
        if (pid < 0) return -1;
        if (options & VLIBC_FORK_DETACH) return 0;
    }

    int status = 0;
    if (vlibc::ChildProcess(pid).wait(&status) != 0) return errno == ECHILD ? 0 : -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int VLIBCExecl(const char *szPath, int options, ...)
{
    if (szPath == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // The vector is built before the fork: the child only runs the program.
    std::vector<char *> argv;
    va_list args;
    va_start(args, options);
    const bool blBuilt = vlibc::internal::BuildArgVector(szPath, args, &argv);
    va_end(args);
    if (!blBuilt) {
        VLIBC_ERR_SET(ERR_SYSTEM);
        return -1;
    }
    const int result = RunAndWait(szPath, options, argv.data());
    if (result < 0) VLIBC_ERR_SET(ERR_SYSTEM);
    return result;
}
