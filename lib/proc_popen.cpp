#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <cerrno>
#include <cstdarg>
#include <new>
#include <optional>
#include <vector>

#include "internal/arg_vector.h"
#include "internal/child_status.h"
#include "internal/owner_credentials.h"
#include "internal/proc_fork.h"
#include "internal/spawn.h"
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

void LockPipes()
{
    for (;;) {
        for (int i = 0; i < 65536; ++i) {
            if (g_pipesLock.exchange(1, std::memory_order_acquire) == 0) return;
        }
        sched_yield();
    }
}

void UnlockPipes() { g_pipesLock.store(0, std::memory_order_release); }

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
        case 'r': pMode->blRead = true; break;
        case 'w': pMode->blWrite = true; break;
        case 'e': pMode->blKeepCloexec = true; break;
        case 'p': pMode->blOwner = true; break;
        case 'E': pMode->blStderr = true; break;
        case 'B': pMode->blBoth = true; break;
        default: return false;
        }
    }
    return pMode->blRead != pMode->blWrite;
}

// Makes fd the target descriptor of the child; a descriptor that already is
// the target only loses its close-on-exec flag.
void PlaceChildEnd(int fd, int target)
{
    if (fd != target) {
        dup2(fd, target);
    } else if (fcntl(fd, F_SETFD, 0) != 0) {
        VLIBC_LOG_ERR("fcntl failed, %m");
    }
}

// Child: standard streams set up, other pipes closed, program run. Makes only
// async-signal-safe calls.
[[noreturn]] void RunChild(const char *szPath, const PipeMode &mode, int childEnd, char *const rgszArgv[],
                           const std::optional<vlibc::internal::OwnerCredentials> &owner, bool blOwnerFound)
{
    const bool blOutCaptured = mode.OutCaptured();
    const bool blErrCaptured = mode.ErrCaptured();
    if (mode.blWrite) {
        PlaceChildEnd(childEnd, STDIN_FILENO);
    } else {
        if (blOutCaptured) PlaceChildEnd(childEnd, STDOUT_FILENO);
        if (blErrCaptured) PlaceChildEnd(childEnd, STDERR_FILENO);
    }
    const int nullFd = open(VLIBC_DEV_NULL_PATH, O_RDWR);
    if (nullFd >= 0) {
        if (mode.blWrite) {
            dup2(nullFd, STDOUT_FILENO);
            dup2(nullFd, STDERR_FILENO);
        } else {
            dup2(nullFd, STDIN_FILENO);
            if (!blOutCaptured) dup2(nullFd, STDOUT_FILENO);
            if (!blErrCaptured) dup2(nullFd, STDERR_FILENO);
        }
        if (nullFd > 2) close(nullFd);
    }
    // The program does not inherit the streams of earlier pipes.
    for (const PipeEntry *pEntry = g_pPipes; pEntry != nullptr; pEntry = pEntry->pNext) {
        if (pEntry->fd > 2) close(pEntry->fd);
    }
    if (owner && (!blOwnerFound || !owner->Apply())) _exit(VLIBC_POPEN_EXEC_FAILED_STATUS);
    execv(szPath, rgszArgv);
    _exit(VLIBC_POPEN_EXEC_FAILED_STATUS);
}

// Starts the program with posix_spawn, its streams prepared as RunChild does.
// The child's id, or -1 when it could not be started this way. Called under
// the registry lock.
pid_t SpawnPipeProgram(const char *szPath, const PipeMode &mode, int childEnd, char *const rgszArgv[])
{
    vlibc::internal::SpawnPlan plan;
    const bool blOutCaptured = mode.OutCaptured();
    const bool blErrCaptured = mode.ErrCaptured();
    if (mode.blWrite) {
        plan.Dup2(childEnd, STDIN_FILENO);
        plan.NullOn(STDOUT_FILENO);
        plan.NullOn(STDERR_FILENO);
    } else {
        if (blOutCaptured) plan.Dup2(childEnd, STDOUT_FILENO);
        if (blErrCaptured) plan.Dup2(childEnd, STDERR_FILENO);
        plan.NullOn(STDIN_FILENO);
        if (!blOutCaptured) plan.NullOn(STDOUT_FILENO);
        if (!blErrCaptured) plan.NullOn(STDERR_FILENO);
    }
    for (const PipeEntry *pEntry = g_pPipes; pEntry != nullptr; pEntry = pEntry->pNext) {
        if (pEntry->fd > 2) plan.Close(pEntry->fd);
    }
    pid_t pid = -1;
    return plan.Spawn(szPath, rgszArgv, &pid) == 0 ? pid : -1;
}

}  // namespace

FILE *VLIBCPopenV(const char *szPath, const char *szMode, char *const rgszArgv[])
{
    PipeMode mode;
    if (szPath == nullptr || szMode == nullptr || rgszArgv == nullptr || !ParseMode(szMode, &mode)) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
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
    // The program's status stays collectable until VLIBCPclose waits for it,
    // even when the caller ignores SIGCHLD.
    vlibc::internal::ChildStatusAcquire();
    vlibc::ScopeGuard releaseHold([] { vlibc::internal::ChildStatusRelease(); });
    LockPipes();
    pid_t pid = mode.blOwner ? -1 : SpawnPipeProgram(szPath, mode, childEnd.get(), rgszArgv);
    if (pid < 0) pid = fork();
    entry->pid = pid;
    UnlockPipes();
    if (pid == 0) RunChild(szPath, mode, childEnd.get(), rgszArgv, owner, blOwnerFound);

    childEnd.reset();
    if (pid < 0) {
        VLIBC_ERR_SET(ERR_FORK);
        return nullptr;
    }
    if (owner) owner->CollectChildReport();
    if (!mode.blKeepCloexec && fcntl(callerEnd.get(), F_SETFD, 0) != 0) VLIBC_LOG_ERR("fcntl failed, %m");

    FILE *pStream = fdopen(callerEnd.get(), mode.blRead ? "r" : "w");
    if (pStream == nullptr) {
        VLIBC_ERR_SET(ERR_OPEN);
        return nullptr;  // the child is not waited for
    }
    entry->pStream = pStream;
    entry->fd = callerEnd.release();
    releaseHold.dismiss();  // given back by VLIBCPclose
    LockPipes();
    entry->pNext = g_pPipes;
    g_pPipes = entry.release();
    UnlockPipes();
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
    LockPipes();
    for (PipeEntry **ppEntry = &g_pPipes; *ppEntry != nullptr; ppEntry = &(*ppEntry)->pNext) {
        PipeEntry *pEntry = *ppEntry;
        if (pEntry->pStream != pStream) continue;
        std::fclose(pStream);
        pid = pEntry->pid;
        *ppEntry = pEntry->pNext;
        delete pEntry;
        break;
    }
    UnlockPipes();
    if (pid < 0) {
        VLIBC_ERR_SET(ERR_NOT_POPEN_STREAM);  // not ours: left open
        return -1;
    }
    int status = 0;
    const int rc = vlibc::internal::WaitChild(pid, &status);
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
