#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <new>
#include <optional>
#include <vector>

#include "internal/cred/owner_credentials.h"
#include "internal/proc/arg_vector.h"
#include "internal/proc/child_plan.h"
#include "internal/proc/child_status.h"
#include "internal/proc/proc_fork.h"
#include "vlibc/child.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

namespace {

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

// Starts the program and, unless detached, waits for it. Its standard output
// goes to outFd when that is not -1 (after the options placed the streams).
int RunAndWait(const char *szPath, int options, char *const rgszArgv[], int outFd)
{
    // The status of the program is collected even when the caller ignores
    // SIGCHLD or set SA_NOCLDWAIT; ECHILD then only means that another part
    // of the process reaped it.
    vlibc::internal::ChildStatusHold keep;

    // Option sets that need no code in the child are handed to posix_spawn.
    // The fork runs the rest, and also a program that could not be started
    // that way, so its failure is reported as documented.
    vlibc::internal::ChildPlan plan(options);
    if (outFd >= 0) plan.Dup(outFd, STDOUT_FILENO);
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

// VLIBCExecl with the arguments of the caller's list; outFd as RunAndWait's.
int Execl(const char *szPath, int options, int outFd, va_list args)
{
    // The vector is built before the fork: the child only runs the program.
    std::vector<char *> argv;
    if (!vlibc::internal::BuildArgVector(szPath, args, &argv)) {
        VLIBC_ERR_SET(ERR_SYSTEM);
        return -1;
    }
    const int result = RunAndWait(szPath, options, argv.data(), outFd);
    if (result < 0) VLIBC_ERR_SET(ERR_SYSTEM);
    return result;
}

// The file a program's standard output is redirected to: a regular file of
// one name, never reached through a link, never a FIFO or a device (it could
// be another user's, planted at a fixed name). Created with mode 0666 less the
// umask when missing; emptied only once it passed these checks.
vlibc::UniqueFd OpenOutput(const char *szOutPath, int outMode)
{
    const int flags = O_WRONLY | O_CREAT | (outMode == VLIBC_OUT_APPEND ? O_APPEND : O_TRUNC);
    return vlibc::UniqueFd(VLIBCFileFixedOpen(szOutPath, flags, 0666));
}

}  // namespace

int VLIBCExecl(const char *szPath, int options, ...)
{
    if (szPath == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    va_list args;
    va_start(args, options);
    const int result = Execl(szPath, options, -1, args);
    va_end(args);
    return result;
}

int VLIBCExeclTo(const char *szOutPath, int outMode, const char *szPath, int options, ...)
{
    if (szOutPath == nullptr || szPath == nullptr || (outMode != VLIBC_OUT_TRUNCATE && outMode != VLIBC_OUT_APPEND)) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const vlibc::UniqueFd out = OpenOutput(szOutPath, outMode);
    if (!out) {
        VLIBC_ERR_SET(ERR_OPEN);
        return -1;
    }
    va_list args;
    va_start(args, options);
    const int result = Execl(szPath, options, out.get(), args);
    va_end(args);
    return result;
}
