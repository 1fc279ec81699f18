#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "internal/cred/owner_credentials.h"
#include "internal/proc/arg_vector.h"
#include "internal/proc/child_plan.h"
#include "internal/proc/child_status.h"
#include "vlibc/child.h"
#include "vlibc/error.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

namespace {

// One open pipe: the caller's stream and the program at its other end.
struct PipeEntry {
    FILE *pStream;
    int pid;
    int fd;  // the stream's descriptor, for children that must not inherit it
    PipeEntry *pNext;
};

// The registry of open pipes, newest first, and its spin lock.
PipeEntry *g_pPipes = nullptr;
std::atomic<int> g_pipesLock{0};

// Holds the registry's lock for its scope.
class PipesLock {
public:
    PipesLock()
    {
        for (;;) {
            for (int i = 0; i < 65536; ++i) {
                if (g_pipesLock.exchange(1, std::memory_order_acquire) == 0) return;
            }
            sched_yield();
        }
    }
    ~PipesLock() { g_pipesLock.store(0, std::memory_order_release); }
    PipesLock(const PipesLock &) = delete;
    PipesLock &operator=(const PipesLock &) = delete;
};

struct PipeMode {
    bool blRead = false;
    bool blWrite = false;
    bool blKeepCloexec = false;  // e
    bool blOwner = false;        // p
    bool blStderr = false;       // E
    bool blBoth = false;         // B

    bool OutCaptured() const { return blRead && !blStderr; }
    bool ErrCaptured() const { return blRead && (blStderr || blBoth); }
};

bool ParseMode(const char *szMode, PipeMode *pMode)
{
    for (const char *pch = szMode; *pch != '\0'; ++pch) {
        switch (*pch) {
        case 'r':
            pMode->blRead = true;
            break;
        case 'w':
            pMode->blWrite = true;
            break;
        case 'e':
            pMode->blKeepCloexec = true;
            break;
        case 'p':
            pMode->blOwner = true;
            break;
        case 'E':
            pMode->blStderr = true;
            break;
        case 'B':
            pMode->blBoth = true;
            break;
        default:
            return false;
        }
    }
    return pMode->blRead != pMode->blWrite;
}

// The child's preparation: its end of the pipe as the standard stream the
// mode names, "/dev/null" for the others, the streams of earlier pipes
// closed (the program does not inherit them). Made under the registry lock.
vlibc::internal::ChildPlan PipePlan(const PipeMode &mode, int childEnd)
{
    vlibc::internal::ChildPlan plan;
    if (mode.blWrite) {
        plan.Dup(childEnd, STDIN_FILENO);
        plan.Null(STDOUT_FILENO);
        plan.Null(STDERR_FILENO);
    } else {
        plan.Null(STDIN_FILENO);
        if (mode.OutCaptured()) {
            plan.Dup(childEnd, STDOUT_FILENO);
        } else {
            plan.Null(STDOUT_FILENO);
        }
        if (mode.ErrCaptured()) {
            plan.Dup(childEnd, STDERR_FILENO);
        } else {
            plan.Null(STDERR_FILENO);
        }
    }
    for (const PipeEntry *pEntry = g_pPipes; pEntry != nullptr; pEntry = pEntry->pNext) {
        if (pEntry->fd > 2) plan.Close(pEntry->fd);
    }
    return plan;
}

}  // namespace

FILE *VLIBCPopenV(const char *szPath, const char *szMode, char *const rgszArgv[])
{
    PipeMode mode;
    if (szPath == nullptr || szMode == nullptr || rgszArgv == nullptr || !ParseMode(szMode, &mode)) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    // The program's status stays collectable until VLIBCPclose waits for it,
    // even when the caller ignores SIGCHLD. On a failure the hold goes last,
    // after the program was waited for.
    vlibc::internal::ChildStatusAcquire();
    vlibc::ScopeGuard releaseHold([] { vlibc::internal::ChildStatusRelease(); });
    // Declared before the pipe's ends, so that on a failure it goes after
    // them: the program sees its input end or its output break, ends, and is
    // waited for.
    vlibc::ChildProcess child;
    int rgFd[2];
    if (pipe2(rgFd, O_CLOEXEC) != 0) {
        VLIBC_ERR_SET(ERR_PIPE);
        return nullptr;
    }
    vlibc::UniqueFd readEnd(rgFd[0]);
    vlibc::UniqueFd writeEnd(rgFd[1]);
    vlibc::UniqueFd &callerEnd = mode.blRead ? readEnd : writeEnd;
    vlibc::UniqueFd &childEnd = mode.blRead ? writeEnd : readEnd;

    std::unique_ptr<PipeEntry> entry(new (std::nothrow) PipeEntry{});
    if (!entry) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::optional<vlibc::internal::OwnerCredentials> owner;
    bool blOwnerFound = true;
    if (mode.blOwner) blOwnerFound = owner.emplace().Prepare(szPath);

    // Held across the start so the child sees a consistent registry. Without
    // the owner's credentials the program is handed to posix_spawn; the fork
    // runs it otherwise, and when it could not be started that way (so that
    // its failure is reported as documented).
    std::optional<vlibc::internal::ChildPlan> plan;
    pid_t pid = -1;
    {
        const PipesLock lock;
        try {
            plan.emplace(PipePlan(mode, childEnd.get()));
        } catch (const std::bad_alloc &) {
            VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        if (mode.blOwner || plan->Spawn(szPath, rgszArgv, &pid) != 0) {
            std::fflush(nullptr);
            pid = fork();
        }
        entry->pid = pid;
    }
    if (pid == 0) {
        plan->Apply();
        if (owner && (!blOwnerFound || !owner->Apply())) _exit(VLIBC_POPEN_EXEC_FAILED_STATUS);
        execv(szPath, rgszArgv);
        _exit(VLIBC_POPEN_EXEC_FAILED_STATUS);
    }

    childEnd.reset();
    if (pid < 0) {
        VLIBC_ERR_SET(ERR_FORK);
        return nullptr;
    }
    child = vlibc::ChildProcess(pid);
    if (owner) owner->CollectChildReport();
    if (!mode.blKeepCloexec && fcntl(callerEnd.get(), F_SETFD, 0) != 0) VLIBC_LOG_ERR("fcntl failed, %m");

    FILE *pStream = fdopen(callerEnd.get(), mode.blRead ? "r" : "w");
    if (pStream == nullptr) {
        VLIBC_ERR_SET(ERR_OPEN);
        return nullptr;
    }
    // From here on the registry holds the program until VLIBCPclose.
    entry->pStream = pStream;
    entry->fd = callerEnd.release();
    child.release();
    releaseHold.dismiss();  // given back by VLIBCPclose
    const PipesLock lock;
    entry->pNext = g_pPipes;
    g_pPipes = entry.release();
    return pStream;
}

FILE *VLIBCPopen(const char *szPath, const char *szMode, ...)
{
    if (szPath == nullptr || szMode == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    std::vector<char *> argv;
    va_list args;
    va_start(args, szMode);
    const bool blBuilt = vlibc::internal::BuildArgVector(szPath, args, &argv);
    va_end(args);
    if (!blBuilt) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return VLIBCPopenV(szPath, szMode, argv.data());
}

int VLIBCPclose(FILE *pStream)
{
    if (pStream == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    int pid = -1;
    {
        const PipesLock lock;
        for (PipeEntry **ppEntry = &g_pPipes; *ppEntry != nullptr; ppEntry = &(*ppEntry)->pNext) {
            PipeEntry *pEntry = *ppEntry;
            if (pEntry->pStream != pStream) continue;
            std::fclose(pStream);
            pid = pEntry->pid;
            *ppEntry = pEntry->pNext;
            delete pEntry;
            break;
        }
    }
    if (pid < 0) {
        VLIBC_ERR_SET(ERR_NOT_POPEN_STREAM);  // not ours: left open
        return -1;
    }
    int status = 0;
    const int rc = vlibc::ChildProcess(pid).wait(&status);
    const int err = errno;
    vlibc::internal::ChildStatusRelease();
    if (rc != 0) {
        // Collectable until now: another part of the process reaped it.
        if (err == ECHILD) return 0;
        VLIBC_ERR_SET(ERR_NOT_POPEN_STREAM);
        return -1;
    }
    return status;
}
