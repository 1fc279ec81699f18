// The boot lock against another user, who can reach its semaphore as every
// program can (mode 0666): a set they made first, a value they zeroed or
// raised. Two of root's holders never have a partition mounted at once, a set
// of theirs or a raised value is logged and set right, and a lock nobody
// gives back ends the wait with an error in bounded time.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "kavo/boot.h"
#include "sandbox.h"
#include "sandbox/boot_probe.h"
#include "support/planted_path.h"

namespace {

using boot_probe::BootAppliance;
using boot_probe::CountMatching;
using boot_probe::CountSteps;
using boot_probe::ExpectReleased;
using boot_probe::Facts;
using boot_probe::Inside;
using boot_probe::InstallCount;
using boot_probe::kGiveBack;
using boot_probe::kTake;

constexpr const char *kRoleVariable = "BOOT_LOCK_TAMPER_HOLDER";
constexpr const char *kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// This test program started again as a holder (under a clock 100 times
// faster, so the lock's ten-minute wait passes in seconds): mounts the boot
// partition and unmounts it; exits 0 when the mount succeeded.
const bool kStartedAsHolder = [] {
    if (std::getenv(kRoleVariable) == nullptr) return false;
    const int result = KAVOBootPart2Mount();
    KAVOBootPart2Umount();
    _exit(result == 0 ? 0 : 1);
}();

// Starts the holder above and waits for it, 60 s at most (it is killed then):
// its exit status as f[name] ("hung" when it had to be killed) and the real
// seconds it took as f[name + "Seconds"].
void TimedHolder(Facts &f, const std::string &name = "holder")
{
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(kRoleVariable, "1", 1);
        setenv("LD_PRELOAD", kFakeTime, 1);
        setenv("FAKETIME", "+0 x100", 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        execl("/proc/self/exe", "boot-lock-holder", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - begin < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        f[name] = "hung";
    } else {
        f[name] = std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    f[name + "Seconds"] = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count());
}

// Runs fn as "nobody" in a forked child: what fn returns, or -1.
int AsNobody(const std::function<int()> &fn)
{
    const pid_t pid = fork();
    if (pid == 0) _exit(BecomeUser() == 0 ? fn() : 100);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int BootSemId() { return semget(KAVO_BOOT_SEM_KEY, 1, 0); }

// What another user does to the lock, as that user: 0, or 1 on failure.
int MakeSetFirst(int value)
{
    const int id = semget(KAVO_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
    return id >= 0 && semctl(id, 0, SETVAL, value) == 0 ? 0 : 1;
}
int SetValue(int value) { return semctl(BootSemId(), 0, SETVAL, value) == 0 ? 0 : 1; }
int AddWithoutUndo(int n)
{
    sembuf add{0, static_cast<short>(n), 0};
    return semop(BootSemId(), &add, 1) == 0 ? 0 : 1;
}

// The set's owner, creator and value: "uid/cuid value".
std::string SetFacts()
{
    semid_ds ds{};
    const int id = BootSemId();
    if (id < 0 || semctl(id, 0, IPC_STAT, &ds) != 0) return "none";
    return std::to_string(ds.sem_perm.uid) + "/" + std::to_string(ds.sem_perm.cuid) + " " +
           std::to_string(semctl(id, 0, GETVAL));
}

std::string NobodyUid()
{
    const passwd *pw = getpwnam("nobody");
    return pw == nullptr ? "?" : std::to_string(pw->pw_uid);
}

// A set another user made, free or zeroed, or root's set raised by another
// user: logged with its owner and value, set right, and the mount goes on.
TEST(BootLockTamper, ForeignSetOrRaisedValueIsLoggedAndSetRight)
{
    struct Row {
        const char *name;
        bool blForeign;  // made by "nobody"; otherwise root's, raised by "nobody"
        int value;
    };
    const Row rows[] = {
        {"ForeignSetZeroed", true, 0},
        {"ForeignSetFree", true, 1},
        {"RootSetRaised", false, 5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sandbox::Sandbox sb(BootAppliance());
        InstallCount count(sb);
        ASSERT_TRUE(count.ok());
        const Facts facts = Inside(sb, [&row](Facts &f) {
            f["nobody"] = NobodyUid();
            int semId = -1;
            if (!row.blForeign) KAVOBootSemGet(&semId);
            f["tamper"] = std::to_string(row.blForeign ? AsNobody([&] { return MakeSetFirst(row.value); })
                                                       : AsNobody([&] { return AddWithoutUndo(row.value - 1); }));
            f["before"] = SetFacts();
            TimedHolder(f);
            f["after"] = SetFacts();
        });
        ASSERT_EQ(facts.at("exit"), "0");
        ASSERT_EQ(facts.at("tamper"), "0");
        const std::string nobody = facts.at("nobody");
        const std::string owner = row.blForeign ? nobody : "0";
        ASSERT_EQ(facts.at("before"), owner + "/" + owner + " " + std::to_string(row.value));
        EXPECT_EQ(facts.at("holder"), "0");
        EXPECT_EQ(facts.at("after"), "0/0 1") << "root's set, free";
        EXPECT_EQ(CountMatching(sb.syslog(), R"(^boot_lock\.cpp\(\d+\): boot semaphore tampered: set of uid )" + owner +
                                                 " made by uid " + owner + ", value " + std::to_string(row.value) +
                                                 "$"),
                  1u);
        EXPECT_EQ(CountMatching(sb.syslog(), "boot semaphore of uid " + nobody + " removed, made again as root's"),
                  row.blForeign ? 1u : 0u);
        EXPECT_EQ(count.writes(), CountSteps({kTake, kGiveBack}));
        ExpectReleased(sb, count);
    }
}

// Root's set zeroed by another user: the wait ends after its time-out with an
// error that says so (ten minutes on the holder's clock, a few seconds here),
// nothing is mounted, and the lock is free again for the next job.
TEST(BootLockTamper, ZeroedLockEndsTheWaitInBoundedTime)
{
    sandbox::Sandbox sb(BootAppliance());
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());
    const Facts facts = Inside(sb, [](Facts &f) {
        int semId = -1;
        KAVOBootSemGet(&semId);
        f["tamper"] = std::to_string(AsNobody([] { return SetValue(0); }));
        TimedHolder(f);
        f["after"] = SetFacts();
        TimedHolder(f, "next");
    });
    ASSERT_EQ(facts.at("exit"), "0");
    ASSERT_EQ(facts.at("tamper"), "0");
    EXPECT_EQ(facts.at("holder"), "1");
    EXPECT_GE(std::stoi(facts.at("holderSeconds")), 3) << "600 s at 100 times the speed";
    EXPECT_LE(std::stoi(facts.at("holderSeconds")), 30);
    EXPECT_EQ(CountMatching(sb.syslog(), R"(^boot_lock\.cpp\(\d+\): boot lock not given within 600 s \(set of uid 0, )"
                                         R"(value 0, holder on record 0\): /dev/kavoboot2 not mounted$)"),
              1u);
    EXPECT_EQ(CountMatching(sb.syslog(), "boot lock held by no recorded holder for 600 s: set free again"), 1u);
    EXPECT_EQ(facts.at("after"), "0/0 1");
    EXPECT_EQ(facts.at("next"), "0");
    EXPECT_EQ(count.writes(), CountSteps({kTake, kGiveBack})) << "only the next job counted itself";
    ExpectReleased(sb, count);
}

// Two of root's holders while another user raises the value: before the
// first holder comes, or while it holds. The second never mounts while the
// first holds; it mounts once the first has unmounted.
TEST(BootLockTamper, RaisedValueNeverAdmitsASecondHolder)
{
    struct Row {
        const char *name;
        bool blRaiseFirst;  // raised before the first holder; otherwise while it holds
        size_t breaches;    // "held beyond its count" lines of the second holder
    };
    const Row rows[] = {
        {"RaisedBeforeTheFirstHolder", true, 0},
        {"RaisedWhileTheFirstHolds", false, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sandbox::Sandbox sb(BootAppliance());
        InstallCount count(sb);
        ASSERT_TRUE(count.ok());
        const Facts facts = Inside(sb, [&row](Facts &f) {
            void *shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                                -1, 0);
            if (shared == MAP_FAILED) return;
            auto *firstHolds = new (shared) std::atomic<int>(0);
            int semId = -1;
            KAVOBootSemGet(&semId);
            if (row.blRaiseFirst) f["tamper"] = std::to_string(AsNobody([] { return AddWithoutUndo(1); }));
            const pid_t first = fork();
            if (first == 0) {
                if (KAVOBootPart2Mount() != 0) _exit(1);
                *firstHolds = 1;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                *firstHolds = 0;
                KAVOBootPart2Umount();
                _exit(0);
            }
            while (*firstHolds == 0 && waitpid(first, nullptr, WNOHANG) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (!row.blRaiseFirst) f["tamper"] = std::to_string(AsNobody([] { return AddWithoutUndo(1); }));
            f["firstHeld"] = std::to_string(firstHolds->load());
            f["second"] = std::to_string(KAVOBootPart1Mount());
            f["firstHoldsAtSecondMount"] = std::to_string(firstHolds->load());
            KAVOBootPart1Umount();
            int status = 0;
            waitpid(first, &status, 0);
            f["firstExit"] = std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            f["after"] = SetFacts();
        });
        ASSERT_EQ(facts.at("exit"), "0");
        ASSERT_EQ(facts.at("tamper"), "0");
        ASSERT_EQ(facts.at("firstHeld"), "1");
        EXPECT_EQ(facts.at("firstExit"), "0");
        EXPECT_EQ(facts.at("second"), "0");
        EXPECT_EQ(facts.at("firstHoldsAtSecondMount"), "0") << "two holders mounted at once";
        EXPECT_EQ(CountMatching(sb.syslog(), R"(^boot_lock\.cpp\(\d+\): boot semaphore tampered: set of uid 0 )"
                                             R"(made by uid 0, value (2|1 while held)$)"),
                  1u);
        EXPECT_EQ(CountMatching(sb.syslog(), R"(^boot_lock\.cpp\(\d+\): boot lock is held beyond its count: )"
                                             R"(process \d+ holds /tmp/bootmnt$)"),
                  row.breaches);
        EXPECT_EQ(facts.at("after"), "0/0 1");
        ExpectReleased(sb, count);
    }
}

}  // namespace
