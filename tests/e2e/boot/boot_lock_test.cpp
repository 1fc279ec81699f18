// The boot lock and the partition mount, on real loop-backed partitions in the
// sandbox: the lock serialises processes, the install count and the semaphore
// always come back to where they were, and failures give back what was taken.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "kavo/boot.h"
#include "sandbox.h"
#include "sandbox/boot_probe.h"
#include "support/case_name.h"

namespace {

using boot_probe::CountMatching;
using boot_probe::CountSteps;
using boot_probe::ExpectReleased;
using boot_probe::Facts;
using boot_probe::HoldersInTurn;
using boot_probe::Inside;
using boot_probe::InstallCount;
using boot_probe::IsMounted;
using boot_probe::kGiveBack;
using boot_probe::kTake;

// The boot appliance with a marker on each partition.
sandbox::Appliance BootAppliance()
{
    // The two markers hold different text, so reading a file under /tmp/bootmnt tells which
    // partition is mounted there, and an empty read tells that neither is.
    sandbox::Appliance a = boot_probe::BootAppliance();
    a.boot1->files["boot1-marker"] = "factory\n";
    a.boot2->files["boot2-marker"] = "boot\n";
    return a;
}

// Gives -2 when KAVOBootSemGet fails, which keeps it apart from semctl's own -1; the tests read 0
// as the lock held and 1 as the lock free.
int SemValueInside()
{
    int semId = -1;
    if (!KAVOBootSemGet(&semId)) return -2;
    return semctl(semId, 0, GETVAL);
}

// GETNCNT counts the processes blocked in a semop waiting for the value to rise, so 1 here means
// exactly one process is parked in the lock's wait.
int WaitersInside()
{
    int semId = -1;
    if (!KAVOBootSemGet(&semId)) return -2;
    return semctl(semId, 0, GETNCNT);
}

// A missing or unreadable file leaves the stream failed and the text empty, so the tests use "" to
// mean "not mounted".
std::string ReadInside(const char *szPath)
{
    std::ifstream in(szPath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

// One holder after another: partition 1 is mounted with the lock taken (value 0) and unmounted,
// then partition 2 is mounted through the generic call with no device named.
TEST(BootPartMount, HoldsLockAndCountWhileMounted)
{
    sandbox::Sandbox sb(BootAppliance());
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    const Facts facts = Inside(sb, [](Facts &f) {
        f["mount1"] = std::to_string(KAVOBootPart1Mount());
        f["sem1"] = std::to_string(SemValueInside());
        f["marker1"] = ReadInside("/tmp/bootmnt/boot1-marker");
        f["umount1"] = std::to_string(KAVOBootPart1Umount());
        // Read after the unmount: the mount point is an empty directory again, so the marker is
        // gone.
        f["after1"] = ReadInside("/tmp/bootmnt/boot1-marker");
        // The mount point exists now; the second partition mounts there as well.
        f["mount2"] = std::to_string(KAVOBootPartMount(nullptr, KAVO_BOOT_OP_MOUNT));
        f["marker2"] = ReadInside("/tmp/bootmnt/boot2-marker");
        f["umount2"] = std::to_string(KAVOBootPart2Umount());
    });
    EXPECT_EQ(facts.at("exit"), "0");
    EXPECT_EQ(facts.at("mount1"), "0");
    EXPECT_EQ(facts.at("sem1"), "0");
    EXPECT_EQ(facts.at("marker1"), "factory\n");
    EXPECT_EQ(facts.at("umount1"), "0");
    EXPECT_EQ(facts.at("after1"), "");
    EXPECT_EQ(facts.at("mount2"), "0") << "no device means the boot partition";
    EXPECT_EQ(facts.at("marker2"), "boot\n");
    EXPECT_EQ(facts.at("umount2"), "0");
    // Two mount-and-unmount pairs ran one after the other, so the install count must show the
    // writes of two holders in turn.
    EXPECT_EQ(count.writes(), HoldersInTurn(2));
    ExpectReleased(sb, count);
    // Any line naming boot_lock would be an error or tamper report, and the plain path must log
    // none.
    EXPECT_EQ(CountMatching(sb.syslog(), "boot_lock"), 0u);
}

TEST(BootPartMount, SecondProcessWaitsUntilTheFirstUnmounts)
{
    sandbox::Sandbox sb(BootAppliance());
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    const Facts facts = Inside(sb, [](Facts &f) {
        // The parent takes the lock through partition 2 and keeps it until its unmount below.
        f["first"] = std::to_string(KAVOBootPart2Mount());
        const pid_t second = fork();
        if (second == 0) {
            // Blocks in the semaphore wait inside the mount call until the parent gives the lock
            // back.
            const int rc = KAVOBootPart1Mount();
            // Seen only after the first process has unmounted.
            std::ofstream("/tmp/second-mounted") << rc << ' ' << access("/tmp/bootmnt/boot1-marker", F_OK);
            KAVOBootPart1Umount();
            _exit(rc == 0 ? 0 : 1);
        }
        // The second process is parked in the semaphore wait.
        int waiters = 0;
        // Polls for up to 1000 × 10 ms = 10 s until exactly one waiter shows; if none ever does,
        // the last count is kept and the expectation fails instead of the test hanging.
        for (int i = 0; i < 1000 && (waiters = WaitersInside()) != 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        f["waiters"] = std::to_string(waiters);
        // The child's file must not exist yet, because its mount cannot return while the parent
        // holds the lock.
        f["secondEarly"] = std::to_string(access("/tmp/second-mounted", F_OK) == 0);
        // This unmount gives the lock back, which is what lets the child's mount go on.
        f["firstUmount"] = std::to_string(KAVOBootPart2Umount());
        int status = 0;
        waitpid(second, &status, 0);
        f["secondExit"] = std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        // "0 0" means the mount call returned 0 and access() found the factory marker.
        f["secondSaw"] = ReadInside("/tmp/second-mounted");
    });
    EXPECT_EQ(facts.at("exit"), "0");
    EXPECT_EQ(facts.at("first"), "0");
    EXPECT_EQ(facts.at("waiters"), "1");
    EXPECT_EQ(facts.at("secondEarly"), "0");
    EXPECT_EQ(facts.at("firstUmount"), "0");
    EXPECT_EQ(facts.at("secondExit"), "0");
    EXPECT_EQ(facts.at("secondSaw"), "0 0") << "mounted, and it was the factory partition";
    EXPECT_EQ(count.writes(), HoldersInTurn(2));
    ExpectReleased(sb, count);
}

TEST(BootPartMount, UnmountWithoutMountChangesNothing)
{
    sandbox::Sandbox sb(BootAppliance());
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    const Facts facts = Inside(sb, [](Facts &f) {
        // Unmounting before any mount is not an error.
        f["bare"] = std::to_string(KAVOBootPart2Umount());
        // semget without IPC_CREAT fails, which shows the stray unmount did not create the
        // semaphore.
        f["semAbsent"] = std::to_string(semget(KAVO_BOOT_SEM_KEY, 0, 0) < 0);
        KAVOBootPart2Mount();
        KAVOBootPart2Umount();
        // Clean-up paths unmount again: the lock and count must not move.
        f["again"] = std::to_string(KAVOBootPart2Umount());
        // With nothing held, release and signal are both expected to return 1 and leave the value
        // at 1, so repeated clean-up never lifts the lock above free.
        f["release"] = std::to_string(KAVOBootLockRelease());
        f["signal"] = std::to_string(KAVOBootSemSignal());
        f["sem"] = std::to_string(SemValueInside());
    });
    EXPECT_EQ(facts.at("exit"), "0");
    EXPECT_EQ(facts.at("bare"), "0");
    EXPECT_EQ(facts.at("semAbsent"), "1");
    EXPECT_EQ(facts.at("again"), "0");
    EXPECT_EQ(facts.at("release"), "1");
    EXPECT_EQ(facts.at("signal"), "1");
    EXPECT_EQ(facts.at("sem"), "1");
    // Only the single pair of calls above counts as a holder.
    EXPECT_EQ(count.writes(), HoldersInTurn(1));
    ExpectReleased(sb, count);
}

TEST(BootPartMount, UnmountLeavesAnotherHoldersMountAlone)
{
    sandbox::Sandbox sb(BootAppliance());
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    const Facts facts = Inside(sb, [](Facts &f) {
        KAVOBootPart2Mount();
        const pid_t other = fork();
        if (other == 0) {
            // A process that holds nothing: a stray unmount and release.
            KAVOBootPart1Umount();
            KAVOBootLockRelease();
            _exit(0);
        }
        waitpid(other, nullptr, 0);
        // Still 0: the child's stray release did not give back the lock the parent holds.
        f["semHeld"] = std::to_string(SemValueInside());
        // The child's unmount of partition 1 left the parent's partition 2 mount in place.
        f["stillMounted"] = ReadInside("/tmp/bootmnt/boot2-marker");
        KAVOBootPart2Umount();
    });
    EXPECT_EQ(facts.at("exit"), "0");
    EXPECT_EQ(facts.at("semHeld"), "0");
    EXPECT_EQ(facts.at("stillMounted"), "boot\n");
    EXPECT_EQ(count.writes(), HoldersInTurn(1));
    ExpectReleased(sb, count);
}

TEST(BootPartMount, HolderThatDiesLeavesTheLockFree)
{
    sandbox::Sandbox sb(BootAppliance());
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    const Facts facts = Inside(sb, [](Facts &f) {
        const pid_t holder = fork();
        // The holder exits with the lock and the mount still taken and calls no unmount.
        if (holder == 0) _exit(KAVOBootPart2Mount() == 0 ? 0 : 1);
        int status = 0;
        waitpid(holder, &status, 0);
        f["holder"] = std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        f["sem"] = std::to_string(SemValueInside());
    });
    EXPECT_EQ(facts.at("exit"), "0");
    EXPECT_EQ(facts.at("holder"), "0");
    EXPECT_EQ(facts.at("sem"), "1") << "the kernel undoes a dead holder's wait";
    // The install count has no such guard, and the mount stays.
    EXPECT_EQ(count.writes(), CountSteps({kTake}));
    EXPECT_TRUE(IsMounted(sb, KAVO_BOOT_MOUNT_POINT));
    // A detached unmount from the host side removes the mount the dead holder left, since no
    // process inside takes it off.
    umount2(sb.hostPath(KAVO_BOOT_MOUNT_POINT).c_str(), MNT_DETACH);
}

// The next holder takes back what a killed holder left: its mount and its
// install count, once; then it mounts and releases as usual.
TEST(BootPartMount, KilledHoldersMountAndCountTakenBackByTheNextHolder)
{
    sandbox::Sandbox sb(BootAppliance());
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    const Facts facts = Inside(sb, [](Facts &f) {
        const pid_t holder = fork();
        if (holder == 0) {
            // SIGKILL straight after a successful mount means no unmount or exit code runs;
            // _exit(1) is reached only when the mount failed.
            if (KAVOBootPart1Mount() == 0) raise(SIGKILL);
            _exit(1);
        }
        int status = 0;
        waitpid(holder, &status, 0);
        // Gives "1" only for death by SIGKILL, which in turn means the mount had succeeded.
        f["killed"] = std::to_string(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // Kept so the syslog line that names the dead holder's process id can be matched.
        f["holder"] = std::to_string(holder);
        f["leftMounted"] = ReadInside("/tmp/bootmnt/boot1-marker");
        // The next holder must first take off the factory mount the killed holder left; nextSees
        // then proves partition 2 is the one mounted.
        f["next"] = std::to_string(KAVOBootPart2Mount());
        f["nextSees"] = ReadInside("/tmp/bootmnt/boot2-marker");
        KAVOBootPart2Umount();
        // A third holder finds nothing left to take back.
        f["third"] = std::to_string(KAVOBootPart2Mount());
        KAVOBootPart2Umount();
    });
    EXPECT_EQ(facts.at("exit"), "0");
    ASSERT_EQ(facts.at("killed"), "1");
    EXPECT_EQ(facts.at("leftMounted"), "factory\n");
    EXPECT_EQ(facts.at("next"), "0");
    EXPECT_EQ(facts.at("nextSees"), "boot\n") << "the killed holder's mount was taken off";
    EXPECT_EQ(facts.at("third"), "0");
    // The killed holder takes; the next holder takes, gives back the killed
    // one's and its own; the third takes and gives back.
    EXPECT_EQ(count.writes(), CountSteps({kTake, kTake, kGiveBack, kGiveBack, kTake, kGiveBack}));
    // Both leftovers are reported as taken back in one line, naming the killed holder's process
    // id.
    EXPECT_EQ(CountMatching(sb.syslog(), "process " + facts.at("holder") +
                                             " ended holding /tmp/bootmnt \\(unmounted: 1, counted: 1\\)"),
              1u);
    ExpectReleased(sb, count);
}

// The start time of this process, as the holder record gives it.
std::string OwnStartTime()
{
    // The command name in parentheses may contain spaces or ')', so parsing starts two characters
    // after the last ')', and the first token there is field 3.
    const std::string stat = ReadInside("/proc/self/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // Twenty reads from field 3 stop at field 22, the process start time in clock ticks since
    // boot.
    for (int i = 0; i < 20; ++i) fields >> field;  // the 22nd field of the line
    return field;
}

// A record is taken back only when its process is gone: a process id now
// used by another process (the start time differs) is gone; a live holder's
// mount is left alone.
TEST(BootPartMount, HolderRecordOfALiveProcessIsLeftAlone)
{
    struct Row {
        const char *name;
        bool blSameStart;  // the record names this very process
        const char *mountResult;
        const char *stillMounted;
    };
    // LiveHolder writes this process's real start time, so the mount is refused (-1) and the
    // hand-made mount stays; ProcessIdReused writes "1" as the start time, which does not match,
    // so the mount goes on (0) and the later unmount leaves nothing.
    const Row rows[] = {
        {"LiveHolder", true, "-1", "boot\n"},
        {"ProcessIdReused", false, "0", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sandbox::Sandbox sb(BootAppliance());
        InstallCount count(sb);
        ASSERT_TRUE(count.ok());
        // Copied out so the lambda captures a plain bool by value.
        const bool blSameStart = row.blSameStart;
        const Facts facts = Inside(sb, [blSameStart](Facts &f) {
            // A mount made without the lock, and a record naming this process
            // (which added no install count).
            mkdir(KAVO_BOOT_MOUNT_POINT, 0777);
            // Mounted directly, without the lock, as the mount a recorded holder would have left.
            f["setup"] = std::to_string(mount(KAVO_BOOT_PART2_DEV, KAVO_BOOT_MOUNT_POINT, "ext2", 0, nullptr));
            // The record gives the process id, a start time and 0, on one line ended by a newline.
            std::ofstream(KAVO_BOOT_HOLDER_PATH) << getpid() << " " << (blSameStart ? OwnStartTime() : "1") << " 0\n";
            f["mount"] = std::to_string(KAVOBootPart2Mount());
            if (f["mount"] == "0") KAVOBootPart2Umount();
            f["stillMounted"] = ReadInside("/tmp/bootmnt/boot2-marker");
            umount(KAVO_BOOT_MOUNT_POINT);
        });
        EXPECT_EQ(facts.at("exit"), "0");
        ASSERT_EQ(facts.at("setup"), "0");
        EXPECT_EQ(facts.at("mount"), row.mountResult);
        EXPECT_EQ(facts.at("stillMounted"), row.stillMounted);
        EXPECT_EQ(count.writes(), HoldersInTurn(1));
        ExpectReleased(sb, count);
    }
}

// An image of an ext2 file system that is larger than its device.
std::string TruncatedExt2Image()
{
    // mkdtemp replaces the trailing XXXXXX with a unique name and creates the directory.
    char dir[] = "/tmp/boot-lock-test.XXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string image = std::string(dir) + "/fs.img";
    // The file system has 4096 blocks; -F lets mkfs write into a plain file, and -q with the
    // redirections keeps it quiet.
    const std::string cmd = "/sbin/mkfs.ext2 -q -F " + image + " 4096 >/dev/null 2>&1";
    std::string bytes;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(image, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Cut to 1 MiB: the superblock still describes 4096 blocks of at least 1 KiB, at least 4
        // MiB, which is more than the device holds. When mkfs fails the result stays empty.
        bytes.resize(1024 * 1024);
    }
    // The temporary file and directory are removed whether or not mkfs succeeded.
    unlink(image.c_str());
    rmdir(dir);
    return bytes;
}

// prepare edits the appliance before the sandbox is built from it.
struct BadDeviceCase {
    const char *name;
    std::function<void(sandbox::Appliance &)> prepare;
};

// Lets gtest print the case by its name.
void PrintTo(const BadDeviceCase &c, std::ostream *os) { *os << c.name; }

class BootPartMountBadDevice : public ::testing::TestWithParam<BadDeviceCase> {};

TEST_P(BootPartMountBadDevice, FailsWithTheMountMessageAndGivesBack)
{
    sandbox::Appliance a = BootAppliance();
    // Must run before the Sandbox is constructed, since the sandbox builds its devices from the
    // appliance.
    GetParam().prepare(a);
    sandbox::Sandbox sb(a);
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    const Facts facts = Inside(sb, [](Facts &f) {
        f["mount"] = std::to_string(KAVOBootPart1Mount());
        f["sem"] = std::to_string(SemValueInside());
        f["umount"] = std::to_string(KAVOBootPart1Umount());
    });
    EXPECT_EQ(facts.at("exit"), "0");
    EXPECT_EQ(facts.at("mount"), "-1");
    EXPECT_EQ(facts.at("sem"), "1") << "a failed mount has given the lock back";
    EXPECT_EQ(facts.at("umount"), "0");
    // The failing device and mount point are named, with the errno as a number.
    EXPECT_EQ(CountMatching(sb.syslog(), R"(^boot_lock\.cpp\(\d+\): failed to mount boot device /dev/kavoboot1 )"
                                         R"(/tmp/bootmnt \(errno:\d+\)$)"),
              1u);
    EXPECT_EQ(count.writes(), HoldersInTurn(1));
    ExpectReleased(sb, count);
}

INSTANTIATE_TEST_SUITE_P(Devices, BootPartMountBadDevice,
                         ::testing::Values(BadDeviceCase{"NotAFileSystem",
                                                         [](sandbox::Appliance &a) {
                                                             // Bytes with no ext2 superblock in a 1024 KiB
                                                             // device, so the mount finds no file system.
                                                             a.boot1->raw = std::string(64 * 1024, '\xa5');
                                                             a.boot1->sizeKiB = 1024;
                                                         }},
                                           BadDeviceCase{"TruncatedImage",
                                                         [](sandbox::Appliance &a) {
                                                             a.boot1->raw = TruncatedExt2Image();
                                                             a.boot1->sizeKiB = 1024;
                                                         }},
                                           BadDeviceCase{"MissingDeviceNode",
                                                         [](sandbox::Appliance &a) { a.boot1.reset(); }}),
                         CaseName());

TEST(BootPartMount, BusyDeviceOrMountPointFailsSilently)
{
    sandbox::Sandbox sb(BootAppliance());
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    const Facts facts = Inside(sb, [](Facts &f) {
        // The partition is already mounted at the mount point (by a program
        // that does not use the lock).
        mkdir(KAVO_BOOT_MOUNT_POINT, 0777);
        // The partition is mounted directly so the mount point is busy when the lock's mount runs.
        f["setup"] = std::to_string(mount(KAVO_BOOT_PART2_DEV, KAVO_BOOT_MOUNT_POINT, "ext2", 0, nullptr));
        // Fails with -1 and gives the lock back, which sem1 confirms.
        f["busyMountPoint"] = std::to_string(KAVOBootPart2Mount());
        f["sem1"] = std::to_string(SemValueInside());
        // Nothing of this process is mounted there, so the unmount keeps it.
        KAVOBootPart2Umount();
        f["stillMounted"] = ReadInside("/tmp/bootmnt/boot2-marker");
        umount(KAVO_BOOT_MOUNT_POINT);

        // The device is held exclusively by someone else.
        vlibc::UniqueFd exclusive(open(KAVO_BOOT_PART1_DEV, O_RDONLY | O_EXCL));
        f["exclusive"] = std::to_string(static_cast<bool>(exclusive));
        f["busyDevice"] = std::to_string(KAVOBootPart1Mount());
        f["sem2"] = std::to_string(SemValueInside());
    });
    EXPECT_EQ(facts.at("exit"), "0");
    ASSERT_EQ(facts.at("setup"), "0");
    EXPECT_EQ(facts.at("busyMountPoint"), "-1");
    EXPECT_EQ(facts.at("sem1"), "1");
    EXPECT_EQ(facts.at("stillMounted"), "boot\n");
    ASSERT_EQ(facts.at("exclusive"), "1");
    EXPECT_EQ(facts.at("busyDevice"), "-1");
    EXPECT_EQ(facts.at("sem2"), "1");
    // A busy mount point or device is an expected state, so no boot_lock line may appear.
    EXPECT_EQ(CountMatching(sb.syslog(), "boot_lock"), 0u) << "busy is not reported";
    // Each of the two failed attempts is expected to count as one holder in turn.
    EXPECT_EQ(count.writes(), HoldersInTurn(2));
    ExpectReleased(sb, count);
}

// The owner the driver mounts through: it unmounts when it goes, also after
// unmount() and mount() again, and after a failed mount it gives back nothing
// more than the failed mount already did.
TEST(BootPartMountOwner, UnmountsOnEveryPathAndMountsAgain)
{
    sandbox::Sandbox sb(BootAppliance());
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    const Facts facts = Inside(sb, [](Facts &f) {
        {
            // The constructor mounts and takes the lock; mounted() reports whether it succeeded.
            kavo::BootPartMount factory(KAVO_BOOT_PART1_DEV);
            f["mounted"] = std::to_string(factory.mounted());
            f["marker"] = ReadInside("/tmp/bootmnt/boot1-marker");
            f["sem"] = std::to_string(SemValueInside());
            // Unmounting through the owner gives the lock back at once, shown by semAfterUnmount
            // being 1.
            factory.unmount();
            f["unmounted"] = std::to_string(!factory.mounted());
            f["markerAfterUnmount"] = ReadInside("/tmp/bootmnt/boot1-marker");
            f["semAfterUnmount"] = std::to_string(SemValueInside());
            // mount() returns a bool, so "1" is success.
            f["again"] = std::to_string(factory.mount());
            f["markerAgain"] = ReadInside("/tmp/bootmnt/boot1-marker");
        }
        // Read after the scope ends: the destructor has unmounted and given the lock back.
        f["markerLeft"] = ReadInside("/tmp/bootmnt/boot1-marker");
        f["semLeft"] = std::to_string(SemValueInside());
        {
            vlibc::UniqueFd exclusive(open(KAVO_BOOT_PART1_DEV, O_RDONLY | O_EXCL));
            // The constructor's mount fails on the exclusively held device, and the destructor
            // must not give back a second time, so the value stays 1, not 2.
            const kavo::BootPartMount busy(KAVO_BOOT_PART1_DEV);
            f["busy"] = std::to_string(busy.mounted());
        }
        f["semAfterBusy"] = std::to_string(SemValueInside());
    });
    EXPECT_EQ(facts.at("exit"), "0");
    EXPECT_EQ(facts.at("mounted"), "1");
    EXPECT_EQ(facts.at("marker"), "factory\n");
    EXPECT_EQ(facts.at("sem"), "0");
    EXPECT_EQ(facts.at("unmounted"), "1");
    EXPECT_EQ(facts.at("markerAfterUnmount"), "");
    EXPECT_EQ(facts.at("semAfterUnmount"), "1");
    EXPECT_EQ(facts.at("again"), "1");
    EXPECT_EQ(facts.at("markerAgain"), "factory\n");
    EXPECT_EQ(facts.at("markerLeft"), "");
    EXPECT_EQ(facts.at("semLeft"), "1");
    EXPECT_EQ(facts.at("busy"), "0");
    EXPECT_EQ(facts.at("semAfterBusy"), "1");
    // Mount, mount again, and the failed busy attempt count as three holders in turn.
    EXPECT_EQ(count.writes(), HoldersInTurn(3));
    ExpectReleased(sb, count);
}

TEST(BootPartMount, MountPointThatCannotBeMadeFailsAndGivesBack)
{
    sandbox::Sandbox sb(BootAppliance());
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    const Facts facts = Inside(sb, [](Facts &f) {
        // A read-only /tmp for the duration of the call.
        f["setup"] = std::to_string(mount("tmpfs", "/tmp", "tmpfs", MS_RDONLY, nullptr));
        f["mount"] = std::to_string(KAVOBootPart2Mount());
        f["sem"] = std::to_string(SemValueInside());
        umount("/tmp");
    });
    EXPECT_EQ(facts.at("exit"), "0");
    ASSERT_EQ(facts.at("setup"), "0");
    EXPECT_EQ(facts.at("mount"), "-1");
    EXPECT_EQ(facts.at("sem"), "1");
    // Only the mkdir failure is logged, and the lock was still given back.
    EXPECT_EQ(CountMatching(sb.syslog(), R"(^boot_lock\.cpp\(\d+\): failed to mkdir\.$)"), 1u);
    EXPECT_EQ(count.writes(), HoldersInTurn(1));
    ExpectReleased(sb, count);
}

TEST(BootPartMount, MissingInstallFlagStillMountsWithoutHoldingTheLock)
{
    sandbox::Sandbox sb(BootAppliance());  // no install flag file at all

    const Facts facts = Inside(sb, [](Facts &f) {
        // Without the install flag file the mount still succeeds, but the lock is given back
        // straight away.
        f["mount"] = std::to_string(KAVOBootPart2Mount());
        f["semWhileMounted"] = std::to_string(SemValueInside());
        f["marker"] = ReadInside("/tmp/bootmnt/boot2-marker");
        f["umount"] = std::to_string(KAVOBootPart2Umount());
        f["release"] = std::to_string(KAVOBootLockRelease());
    });
    EXPECT_EQ(facts.at("exit"), "0");
    EXPECT_EQ(facts.at("mount"), "0");
    EXPECT_EQ(facts.at("semWhileMounted"), "1") << "the lock was given back at once";
    EXPECT_EQ(facts.at("marker"), "boot\n");
    EXPECT_EQ(facts.at("umount"), "0");
    EXPECT_EQ(facts.at("release"), "1");
    // The flag file named in the log line is the one the sandbox left out.
    EXPECT_EQ(CountMatching(sb.syslog(),
                            R"(^boot_lock\.cpp\(\d+\): failed to open /proc/sys/kernel/kavo_install_flag$)"),
              1u);
    // Read from the host after all processes inside have ended: the lock is free.
    EXPECT_EQ(sb.semValue(), 1);
    // The unmount inside left nothing mounted.
    EXPECT_FALSE(IsMounted(sb, KAVO_BOOT_MOUNT_POINT));
}

TEST(BootSemGet, CreatesTheFreeLockOnceAndRefusesANullOutput)
{
    sandbox::Sandbox sb(BootAppliance());
    const Facts facts = Inside(sb, [](Facts &f) {
        // A null output pointer is refused with 0.
        f["null"] = std::to_string(KAVOBootSemGet(nullptr));
        int first = -1, second = -1;
        f["first"] = std::to_string(KAVOBootSemGet(&first));
        f["second"] = std::to_string(KAVOBootSemGet(&second));
        // The second call finds the set the first one created instead of making another, and both
        // ids are valid.
        f["same"] = std::to_string(first == second && first >= 0);
        // A freshly created lock starts free, at 1.
        f["value"] = std::to_string(semctl(first, 0, GETVAL));
    });
    EXPECT_EQ(facts.at("null"), "0");
    EXPECT_EQ(facts.at("first"), "1");
    EXPECT_EQ(facts.at("second"), "1");
    EXPECT_EQ(facts.at("same"), "1");
    EXPECT_EQ(facts.at("value"), "1");
}

struct HWVersionCase {
    const char *name;
    std::optional<std::string> file;  // contents of the kernel file; nullopt: absent
    int size;
    int result;
    // Compared only when result is 0.
    std::string text;  // the buffer up to its first zero byte
};

void PrintTo(const HWVersionCase &c, std::ostream *os) { *os << c.name; }

class HWVersionGet : public ::testing::TestWithParam<HWVersionCase> {};

TEST_P(HWVersionGet, ReadsTheModelOfTheFirstLine)
{
    const HWVersionCase &c = GetParam();
    sandbox::Appliance a = BootAppliance();
    a.hwVersion = c.file;
    sandbox::Sandbox sb(a);

    const Facts facts = Inside(sb, [&](Facts &f) {
        char buf[64];
        // Filled with 'X' so any byte the call did not write stays non-zero; strnlen is bounded by
        // the buffer, so a missing terminator cannot be read past.
        std::memset(buf, 'X', sizeof(buf));
        f["result"] = std::to_string(KAVOHWVersionGet(buf, c.size));
        f["text"] = std::string(buf, strnlen(buf, sizeof(buf)));
        // The whole buffer is cleared, not only the text's bytes.
        f["tailCleared"] = std::to_string(c.result != 0 || buf[c.size - 1] == '\0');
    });
    EXPECT_EQ(facts.at("result"), std::to_string(c.result));
    if (c.result == 0) {
        EXPECT_EQ(facts.at("text"), c.text);
    }
    EXPECT_EQ(facts.at("tailCleared"), "1");
}

// Worked cases: "LONGMODELNAME" into 6 bytes leaves "LONGM" and a terminator; "ABCDE-j" into 6
// never reaches the "-j"; "AB-jC-j" is cut at its first "-j"; a line with no "-j" keeps its
// newline; an empty or absent file gives -1.
INSTANTIATE_TEST_SUITE_P(Files, HWVersionGet,
                         ::testing::Values(HWVersionCase{"SuffixCut", "NX350+-j\n", 32, 0, "NX350+"},
                                           HWVersionCase{"FirstSuffixCuts", "AB-jC-j\n", 32, 0, "AB"},
                                           HWVersionCase{"LineEndKept", "HXR1200\n", 32, 0, "HXR1200\n"},
                                           HWVersionCase{"NoLineEnd", "HXR1200", 32, 0, "HXR1200"},
                                           HWVersionCase{"OnlyFirstLine", "HXR1200-j\nsecond\n", 32, 0, "HXR1200"},
                                           HWVersionCase{"CutToBuffer", "LONGMODELNAME\n", 6, 0, "LONGM"},
                                           HWVersionCase{"SuffixBeyondBuffer", "ABCDE-j\n", 6, 0, "ABCDE"},
                                           HWVersionCase{"EmptyFile", "", 32, -1, ""},
                                           HWVersionCase{"MissingFile", std::nullopt, 32, -1, ""}),
                         CaseName());

// A null buffer or a size of 0 is refused with -1.
TEST(HWVersionGet, RefusesAMissingBuffer)
{
    sandbox::Sandbox sb(BootAppliance());
    const Facts facts = Inside(sb, [](Facts &f) {
        char buf[8];
        f["null"] = std::to_string(KAVOHWVersionGet(nullptr, 32));
        f["zero"] = std::to_string(KAVOHWVersionGet(buf, 0));
    });
    EXPECT_EQ(facts.at("null"), "-1");
    EXPECT_EQ(facts.at("zero"), "-1");
}

TEST(BiosOpen, OpensTheControlDeviceForReadingAndWriting)
{
    sandbox::Sandbox sb(BootAppliance());
    // This first sandbox has no control device file, so the open fails with -1.
    const Facts absent = Inside(sb, [](Facts &f) { f["fd"] = std::to_string(KAVOBiosOpen()); });
    EXPECT_EQ(absent.at("fd"), "-1");

    // An empty file at the device path is enough for the open to succeed.
    sb.writeFile(KAVO_BIOS_DEV_PATH, sandbox::File(""));
    const Facts present = Inside(sb, [](Facts &f) {
        const int fd = KAVOBiosOpen();
        f["open"] = std::to_string(fd >= 0);
        // O_ACCMODE masks the access mode out of the file status flags so it can be compared with
        // O_RDWR.
        f["rdwr"] = std::to_string(fd >= 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR);
        if (fd >= 0) close(fd);
    });
    EXPECT_EQ(present.at("open"), "1");
    EXPECT_EQ(present.at("rdwr"), "1");
}

}  // namespace
