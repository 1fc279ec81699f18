// Many processes mounting and unmounting the boot partition through the boot
// lock, a thousand times each: never two holders at once, and the lock and the
// install count come back to where they were; a holder killed while it holds
// the lock blocks nobody: the kernel gives its lock back and the next holder
// its mount and count.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kavo/boot.h"
#include "sandbox.h"
#include "sandbox/boot_probe.h"
#include "support/planted_path.h"

namespace {

using boot_probe::BootAppliance;
using boot_probe::CountMatching;
using boot_probe::ExpectReleased;
using boot_probe::Facts;
using boot_probe::Inside;
using boot_probe::InstallCount;
using boot_probe::IsMounted;
using boot_probe::MountCountAt;

constexpr int kCycles = 1000;

// The evidence the holders and the checker keep, in memory all of them share.
struct Evidence {
    std::atomic<int> holders{0};   // processes between a successful mount and its unmount
    std::atomic<int> overlaps{0};  // times a holder found another one holding
    std::atomic<int> failedMounts{0};
    std::atomic<int> cycles{0};
    std::atomic<int> doubleMounts{0};  // checker: more than one mount at the mount point
    std::atomic<int> checks{0};
    std::atomic<bool> done{false};
    std::atomic<bool> victimHolds{false};
};

Evidence *SharedEvidence()
{
    void *p = mmap(nullptr, sizeof(Evidence), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : new (p) Evidence;
}

// One holder: mounts, counts itself in, sees it is alone, counts itself out,
// unmounts; kCycles times. A mount that fails (the mount point is busy) is
// tried again, a bounded number of times: every attempt writes the install
// count, whose FIFO is read only at the end, so a holder failing without end
// would fill it and block there holding the lock.
[[noreturn]] void Holder(Evidence &e)
{
    int failures = 0;
    for (int i = 0; i < kCycles && failures < kCycles;) {
        if (KAVOBootPart2Mount() != 0) {
            ++e.failedMounts;
            ++failures;
            continue;
        }
        if (e.holders.fetch_add(1) != 0) ++e.overlaps;
        // Give a second holder, were there one, the time to come in.
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        e.holders.fetch_sub(1);
        ++e.cycles;
        ++i;
        KAVOBootPart2Umount();
    }
    _exit(0);
}

// The checker: while the holders run, the mount point never carries two mounts.
[[noreturn]] void Checker(Evidence &e)
{
    while (!e.done) {
        if (MountCountAt(KAVO_BOOT_MOUNT_POINT) > 1) ++e.doubleMounts;
        ++e.checks;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    _exit(0);
}

// Another user raising the semaphore without undo while the holders run, as
// any user can (its mode is 0666): every few milliseconds, one more.
[[noreturn]] void Inflater(Evidence &e)
{
    if (BecomeUser() != 0) _exit(1);
    int raised = 0;
    while (!e.done) {
        sembuf add{0, 1, 0};
        if (semop(semget(KAVO_BOOT_SEM_KEY, 1, 0), &add, 1) == 0) ++raised;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    _exit(raised > 0 ? 0 : 2);
}

pid_t Start(void (*fn)(Evidence &), Evidence &e)
{
    const pid_t pid = fork();
    if (pid == 0) fn(e);
    return pid;
}

int ExitOf(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts n holders, does what is to be done meanwhile, and waits for them:
// their exit statuses, each followed by a space.
std::string RunHolders(Evidence &e, int n, const std::function<void()> &meanwhile = {})
{
    std::vector<pid_t> holders;
    for (int i = 0; i < n; ++i) holders.push_back(Start(Holder, e));
    if (meanwhile) meanwhile();
    std::string exits;
    for (pid_t pid : holders) exits += std::to_string(ExitOf(pid)) + " ";
    return exits;
}

void Record(Facts &f, const Evidence &e)
{
    f["overlaps"] = std::to_string(e.overlaps.load());
    f["failedMounts"] = std::to_string(e.failedMounts.load());
    f["cycles"] = std::to_string(e.cycles.load());
    f["doubleMounts"] = std::to_string(e.doubleMounts.load());
    f["checks"] = std::to_string(e.checks.load());
}

TEST(BootLockStress, HoldersNeverOverlapAndEverythingComesBack)
{
    constexpr int kHolders = 2;
    sandbox::Sandbox sb(BootAppliance());
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    const Facts facts = Inside(sb, [](Facts &f) {
        Evidence *e = SharedEvidence();
        if (e == nullptr) return;
        const pid_t checker = Start(Checker, *e);
        f["exits"] = RunHolders(*e, kHolders);
        e->done = true;
        f["checker"] = std::to_string(ExitOf(checker));
        Record(f, *e);
    });
    ASSERT_EQ(facts.at("exit"), "0");
    EXPECT_EQ(facts.at("exits"), "0 0 ");
    EXPECT_EQ(facts.at("checker"), "0");
    EXPECT_EQ(facts.at("cycles"), std::to_string(kHolders * kCycles));
    EXPECT_EQ(facts.at("failedMounts"), "0");
    EXPECT_EQ(facts.at("overlaps"), "0");
    EXPECT_EQ(facts.at("doubleMounts"), "0");
    EXPECT_NE(facts.at("checks"), "0");
    EXPECT_EQ(count.writes().size(), static_cast<size_t>(2 * kHolders * kCycles));
    ExpectReleased(sb, count);
}

TEST(BootLockStress, HoldersNeverOverlapWhileAnotherUserRaisesTheLock)
{
    constexpr int kHolders = 2;
    sandbox::Sandbox sb(BootAppliance());
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    const Facts facts = Inside(sb, [](Facts &f) {
        Evidence *e = SharedEvidence();
        int semId = -1;
        if (e == nullptr || !KAVOBootSemGet(&semId)) return;
        const pid_t checker = Start(Checker, *e);
        const pid_t inflater = Start(Inflater, *e);
        f["exits"] = RunHolders(*e, kHolders);
        e->done = true;
        f["checker"] = std::to_string(ExitOf(checker));
        f["inflater"] = std::to_string(ExitOf(inflater));
        // What the last raises left is taken away by the next holder.
        f["last"] = std::to_string(KAVOBootPart2Mount());
        KAVOBootPart2Umount();
        Record(f, *e);
    });
    ASSERT_EQ(facts.at("exit"), "0");
    EXPECT_EQ(facts.at("exits"), "0 0 ");
    EXPECT_EQ(facts.at("checker"), "0");
    EXPECT_EQ(facts.at("inflater"), "0") << "the semaphore was raised";
    EXPECT_EQ(facts.at("last"), "0");
    EXPECT_EQ(facts.at("cycles"), std::to_string(kHolders * kCycles));
    EXPECT_EQ(facts.at("failedMounts"), "0");
    EXPECT_EQ(facts.at("overlaps"), "0");
    EXPECT_EQ(facts.at("doubleMounts"), "0");
    EXPECT_NE(CountMatching(sb.syslog(), "boot semaphore tampered: set of uid 0 made by uid 0, value"), 0u);
    ExpectReleased(sb, count);
}

// Mounts and holds until it is killed, as a job writing the partition does:
// with a file open on it and its working directory there.
[[noreturn]] void Victim(Evidence &e)
{
    if (KAVOBootPart2Mount() != 0) _exit(1);
    if (open((std::string(KAVO_BOOT_MOUNT_POINT) + "/image.part").c_str(), O_WRONLY | O_CREAT, 0644) < 0 ||
        chdir(KAVO_BOOT_MOUNT_POINT) != 0) {
        _exit(2);
    }
    e.victimHolds = true;
    for (;;) pause();
}

TEST(BootLockStress, AHolderKilledWhileHoldingBlocksNobody)
{
    constexpr int kHolders = 2;
    sandbox::Sandbox sb(BootAppliance());
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    const Facts facts = Inside(sb, [](Facts &f) {
        Evidence *e = SharedEvidence();
        if (e == nullptr) return;
        const pid_t victim = Start(Victim, *e);
        while (!e->victimHolds && waitpid(victim, nullptr, WNOHANG) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!e->victimHolds) {
            f["victim"] = "ended before it held";
            return;
        }
        // The holders queue up behind the victim, which dies holding the lock.
        f["exits"] = RunHolders(*e, kHolders, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(victim, SIGKILL);
            f["victim"] = std::to_string(ExitOf(victim));
        });
        Record(f, *e);
    });
    ASSERT_EQ(facts.at("exit"), "0");
    ASSERT_EQ(facts.at("victim"), std::to_string(128 + SIGKILL));
    EXPECT_EQ(facts.at("exits"), "0 0 ");
    // The kernel gives the dead holder's lock back; the next holder takes its
    // mount and its count back.
    EXPECT_EQ(facts.at("failedMounts"), "0");
    EXPECT_EQ(facts.at("cycles"), std::to_string(kHolders * kCycles));
    EXPECT_EQ(facts.at("overlaps"), "0");
    EXPECT_EQ(CountMatching(sb.syslog(), "ended holding /tmp/bootmnt \\(unmounted: 1, counted: 1\\)"), 1u);
    ExpectReleased(sb, count);
}

}  // namespace
