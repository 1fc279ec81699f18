#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
#include "vlibc/raii.h"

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

// Starts the program and, unless detached, waits for it. Its standard output
// goes to outFd when that is not -1 (after the options placed the streams).
int RunAndWait(const char *szPath, int options, char *const rgszArgv[], int outFd)
{
    ChildStatusKeeper keeper;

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
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (outMode == VLIBC_OUT_APPEND) flags |= O_APPEND;
    vlibc::UniqueFd fd(open(szOutPath, flags, 0666));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return {};
    if (outMode == VLIBC_OUT_TRUNCATE && ftruncate(fd.get(), 0) != 0) return {};
    const int status = fcntl(fd.get(), F_GETFL);
    if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return {};
    return fd;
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
