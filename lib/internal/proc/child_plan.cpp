/*
 * Carries out a ChildPlan either as posix_spawn file actions and attributes or step by step in a
 * forked child. Dup, Null, Close and Keep only record per-stream choices, a close list and one
 * kept descriptor. Spawnable decides whether Spawn may be used; otherwise the fork path runs Apply
 * in the child. Both read the same recorded state and the calling thread's lock table.
 */
#include "internal/proc/child_plan.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal/file/lock_table.h"
#include "vlibc/error.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

extern char **environ;

namespace vlibc::internal {
namespace {

// The options posix_spawn has a counterpart for.
constexpr int kSpawnable = VLIBC_FORK_NULL_STDIO | VLIBC_FORK_CLOSE_LOCKS | VLIBC_FORK_CLOSE_FDS |
                           VLIBC_FORK_CLEAR_ENV | VLIBC_FORK_CHDIR_ROOT | VLIBC_FORK_SETSID | VLIBC_FORK_RESET_NICE;

// The environment of a child that keeps only PATH. Set up without allocating,
// in the child of a fork.
char *g_rgszChildEnv[2];

// With no PATH entry slot 0 is null, so the child's environment ends up empty.
void KeepOnlyPath()
{
    g_rgszChildEnv[0] = EnvPathEntry();
    g_rgszChildEnv[1] = nullptr;
    environ = g_rgszChildEnv;
}

void CloseRange(unsigned first, unsigned last)
{
    // An empty range, such as 3 to 2 when the kept descriptor is 3, closes nothing.
    if (first > last) return;
    if (close_range(first, last, 0) == 0) return;
    // When close_range fails, each descriptor in the range is closed one at a time, errors
    // ignored.
    for (unsigned fd = first; fd <= last; ++fd) close(static_cast<int>(fd));
}

// Every descriptor from 3 up to the open-file limit minus one, except keepFd.
void CloseDescriptors(int keepFd)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= 3) return;
    // An unlimited limit is capped at 1048576, so the last descriptor tried is 1048575; a limit of
    // 1024 gives 1023.
    const rlim_t cap = limit.rlim_cur == RLIM_INFINITY ? 1048576 : limit.rlim_cur;
    const unsigned last = static_cast<unsigned>(cap - 1);
    // Example: keepFd 5 with last 1023 closes 3 to 4 and 6 to 1023; any other keepFd closes the
    // whole range.
    if (keepFd >= 3 && static_cast<unsigned>(keepFd) <= last) {
        CloseRange(3, static_cast<unsigned>(keepFd) - 1);
        CloseRange(static_cast<unsigned>(keepFd) + 1, last);
    } else {
        CloseRange(3, last);
    }
}

// posix_spawn's file actions and attributes, released when done.
class SpawnActions {
public:
    SpawnActions()
    {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
    }
    ~SpawnActions()
    {
        posix_spawnattr_destroy(&attr_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;

    void Dup2(int fd, int target) { Add(posix_spawn_file_actions_adddup2(&actions_, fd, target)); }
    void Close(int fd) { Add(posix_spawn_file_actions_addclose(&actions_, fd)); }
    void CloseFrom(int fd) { Add(posix_spawn_file_actions_addclosefrom_np(&actions_, fd)); }
    void Chdir(const char *szDir) { Add(posix_spawn_file_actions_addchdir_np(&actions_, szDir)); }
    void Setsid() { Add(posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID)); }

    // "/dev/null" as target, opened once in the caller. A descriptor among
    // the standard ones could be replaced before its turn: then the child
    // opens the file itself.
    void NullOn(int target)
    {
        // If the open fails, nullFd_ stays empty and get() is not above 2, so the child opens the
        // file itself.
        if (!nullFd_) nullFd_.reset(open(VLIBC_DEV_NULL_PATH, O_RDWR | O_CLOEXEC));
        if (nullFd_.get() > 2) {
            Dup2(nullFd_.get(), target);
        } else {
            Add(posix_spawn_file_actions_addopen(&actions_, target, VLIBC_DEV_NULL_PATH, O_RDWR, 0));
        }
    }

    int Spawn(const char *szPath, char *const rgszArgv[], char *const envp[], pid_t *pPid)
    {
        // A single failed add turns into ENOMEM here, with nothing started.
        if (!blOk_) return ENOMEM;
        return posix_spawn(pPid, szPath, &actions_, &attr_, rgszArgv, envp);
    }

private:
    void Add(int rc) { blOk_ = blOk_ && rc == 0; }

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    UniqueFd nullFd_;
    bool blOk_ = true;
};

}  // namespace

char *EnvPathEntry()
{
    // The first entry beginning with PATH= is returned; environ itself may be null.
    for (char **ppsz = environ; ppsz != nullptr && *ppsz != nullptr; ++ppsz) {
        if (std::strncmp(*ppsz, "PATH=", 5) == 0) return *ppsz;
    }
    return nullptr;
}

ChildPlan::ChildPlan(int forkOptions) : options_(forkOptions)
{
    // Each target keeps only its last setting, so a later Dup on a target overrides this null.
    if (forkOptions & VLIBC_FORK_NULL_STDIO) {
        for (int target = 0; target <= 2; ++target) Null(target);
    }
}

void ChildPlan::Dup(int fd, int target)
{
    rgStream_[target] = Stream::Fd;
    rgFd_[target] = fd;
}

void ChildPlan::Null(int target)
{
    rgStream_[target] = Stream::Null;
    rgFd_[target] = -1;
}

void ChildPlan::Close(int fd) { close_.push_back(fd); }

void ChildPlan::Keep(int fd) { keepFd_ = fd; }

bool ChildPlan::Detaches() const { return (options_ & VLIBC_FORK_DETACH) != 0; }

bool ChildPlan::Spawnable() const
{
    // Any option outside kSpawnable, such as VLIBC_FORK_DETACH, leaves the plan to the fork path.
    if ((options_ & ~kSpawnable) != 0) return false;
    if (options_ & VLIBC_FORK_RESET_NICE) {
        // Nothing to reset when the priority already is 0.
        errno = 0;
        // getpriority can return -1 as a real value, so errno, cleared first, tells a failure
        // apart; either case means not spawnable.
        if (getpriority(PRIO_PROCESS, 0) != 0 || errno != 0) return false;
    }
    return true;
}

int ChildPlan::Spawn(const char *szPath, char *const rgszArgv[], pid_t *pPid) const
{
    SpawnActions spawn;
    // A forked child never keeps the forking thread's lock files; neither does this one.
    if (VLIBC_LOCK_ENTRY *pTable = LockTableFind()) {
        for (VLIBC_LOCK_ENTRY *pEntry = pTable; pEntry->id != 0; ++pEntry) {
            if (pEntry->pFile != nullptr) spawn.Close(fileno(pEntry->pFile));
        }
    }
    // Caller descriptors are placed before the null targets, the order Apply also follows.
    for (int target = 0; target <= 2; ++target) {
        if (rgStream_[target] == Stream::Fd) spawn.Dup2(rgFd_[target], target);
    }
    for (int target = 0; target <= 2; ++target) {
        if (rgStream_[target] == Stream::Null) spawn.NullOn(target);
    }
    for (const int fd : close_) spawn.Close(fd);
    if (options_ & VLIBC_FORK_CLOSE_FDS) spawn.CloseFrom(3);
    if (options_ & VLIBC_FORK_SETSID) spawn.Setsid();
    if (options_ & VLIBC_FORK_CHDIR_ROOT) spawn.Chdir("/");

    char *rgszPathOnly[2] = {EnvPathEntry(), nullptr};
    char *const *envp = (options_ & VLIBC_FORK_CLEAR_ENV) ? rgszPathOnly : environ;
    std::fflush(nullptr);
    return spawn.Spawn(szPath, rgszArgv, envp, pPid);
}

void ChildPlan::Apply() const
{
    if (options_ & VLIBC_FORK_RESET_NICE) setpriority(PRIO_PROCESS, 0, 0);
    if (options_ & VLIBC_FORK_CLEAR_ENV) KeepOnlyPath();
    if (options_ & (VLIBC_FORK_CLOSE_LOCKS | VLIBC_FORK_CLOSE_FDS)) {
        // A thread without a table holds no lock file.
        if (VLIBC_LOCK_ENTRY *pTable = LockTableFind()) LockTableCloseFiles(pTable);
    }

    for (int target = 0; target <= 2; ++target) {
        if (rgStream_[target] != Stream::Fd) continue;
        // dup2 onto itself would keep the close-on-exec flag, so a descriptor already at its
        // target has its flags cleared instead.
        if (rgFd_[target] != target) {
            dup2(rgFd_[target], target);
        } else if (fcntl(target, F_SETFD, 0) != 0) {
            VLIBC_LOG_ERR("fcntl failed, %m");
        }
    }
    int nullFd = -1;
    for (int target = 0; target <= 2; ++target) {
        if (rgStream_[target] != Stream::Null) continue;
        // Skipped when "/dev/null" cannot be opened.
        if (nullFd < 0) nullFd = open(VLIBC_DEV_NULL_PATH, O_RDWR);
        // When the opened descriptor lands on the target itself, for example 0 with standard input
        // closed, no dup2 is needed.
        if (nullFd >= 0 && nullFd != target) dup2(nullFd, target);
    }
    if (nullFd > 2) close(nullFd);

    for (const int fd : close_) close(fd);
    if (options_ & VLIBC_FORK_CLOSE_FDS) CloseDescriptors(keepFd_);

    if (options_ & VLIBC_FORK_DETACH) {
        // The middle process exits 255 if the second fork fails and 0 once it succeeds; only the
        // grandchild returns from Apply.
        const pid_t grandchild = fork();
        if (grandchild < 0) {
            VLIBC_LOG_ERR("Failed to fork(). errno=[%d/%m]", errno);
            _exit(255);
        }
        if (grandchild > 0) _exit(0);
        usleep(1);
    }
    // Runs after any detach, so the new session belongs to the process that goes on.
    if (options_ & VLIBC_FORK_SETSID) setsid();
    if (options_ & VLIBC_FORK_CHDIR_ROOT) (void)!chdir("/");
}

}  // namespace vlibc::internal
