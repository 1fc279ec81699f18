// The BIOS job on machines with the EFI layout (the Insyde flasher and its
// modules), and the HA manager's notices around the flash on a pair: each
// procedure of the four system-version and runtime-tree branches, the lock
// another upgrade holds, and the end notice after every failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bios_test_env.h"
#include "firmware/updater_bios.h"
#include "support/case_name.h"
#include "vlibc/error.h"

namespace {

using namespace bios_env;

// The single Insyde flash command as recorded, relative to the patch directory.
const std::string kInsydeFlash = "./H2OFFT-Lx64 bios.ROM -BIOS -ALL -N";
// The two unloads that end the EFI path in every case below, before any end notice to the HA
// manager.
const std::vector<std::string> kUnload = {"/sbin/rmmod isfl_drv", "/sbin/rmmod lfdd_drv"};

// Takes the first list by value and appends the second, so expected call sequences can be built
// inline without changing the constants.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// This product name sends the job down the EFI path. System copies of both modules are placed in
// /lib/modules, so the job needs to copy nothing from the patch.
void Efi(sandbox::Appliance &a)
{
    a.productName = "Kavoden\n";
    a.files["/lib/modules/isfl_drv_x64.ko"] = Module("isfl_drv", "system");
    a.files["/lib/modules/lfdd_drv.ko"] = Module("lfdd_drv", "system");
}

// Each system module is loaded by its /lib/modules path before the single flash.
const std::vector<std::string> kLoadAndFlash = {"/sbin/insmod /lib/modules/isfl_drv_x64.ko",
                                                "/sbin/insmod /lib/modules/lfdd_drv.ko", kInsydeFlash};

struct InsydeCase {
    const char *name;
    // Written into flash_status, the status the flash call should end with.
    int flasherStatus;
    int exitStatus;
};

void PrintTo(const InsydeCase &c, std::ostream *os) { *os << c.name; }

class InsydeFlash : public BiosJob, public ::testing::WithParamInterface<InsydeCase> {};

TEST_P(InsydeFlash, TakesOnlyTheInsydePathAndUnloadsTheModules)
{
    const InsydeCase &c = GetParam();
    const sandbox::RunResult r = Run({[&](sandbox::Appliance &a) {
        Efi(a);
        a.files[kBiosConf] = "rom_id=\"305\"\nflash_status=\"" + std::to_string(c.flasherStatus) + "\"\n";
    }});
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    // Whatever the flash returns, the modules are loaded, the flash runs once and both modules are
    // unloaded; no afulnx call appears.
    EXPECT_EQ(Calls(*box_), Concat(kLoadAndFlash, kUnload));
    // The modules file lists what is loaded, so an empty file means both unloads took effect.
    EXPECT_EQ(box_->readFile(kModules), "");
    EXPECT_EQ(Logged("updater_bios.cpp " + kInsydeFlash + " failed!"), c.exitStatus != 0);
    EXPECT_FALSE(box_->exists(std::string(kPatchDir) + "/amifldrv_mod.o"));
}

// Statuses 0, 5 and 7 count as success; 6 and 1 fail with 21.
INSTANTIATE_TEST_SUITE_P(Statuses, InsydeFlash,
                         ::testing::Values(InsydeCase{"Flashed", 0, 0}, InsydeCase{"Status5", 5, 0},
                                           InsydeCase{"Status7", 7, 0}, InsydeCase{"Status6", 6, 21},
                                           InsydeCase{"Status1", 1, 21}),
                         CaseName());

TEST_F(BiosJob, InsydeFailureRecordsTheSystemErrorCode)
{
    sandbox::Appliance a = BaseAppliance();
    Efi(a);
    a.files[kBiosConf] = "flash_status=\"6\"\n";
    box_.emplace(a, BasePatch());
    // Calls the Insyde step directly and maps "returned -1 with the system error code set" to 0,
    // since only a small status crosses back from the sandbox.
    const int result = box_->runFunction(
        [] { return UPDTBiosUpgradeInsyde() == -1 && VLIBCErrGet() == ERR_SYSTEM ? 0 : 1; }, kPatchDir);
    EXPECT_EQ(result, 0);
}

TEST_F(BiosJob, InsydeModulesAreUnloadedAfterAFailedLoad)
{
    const sandbox::RunResult r = Run({[](sandbox::Appliance &a) {
        Efi(a);
        // The lfdd system copy is not a module, so the second load fails. Both unloads must still
        // run, and no flash is attempted.
        a.files["/lib/modules/lfdd_drv.ko"] = "not a module";
    }});
    EXPECT_EQ(r.exitStatus, 21);
    EXPECT_TRUE(Logged("updater_bios.cpp insert module failed!"));
    EXPECT_EQ(Calls(*box_),
              Concat({"/sbin/insmod /lib/modules/isfl_drv_x64.ko", "/sbin/insmod /lib/modules/lfdd_drv.ko"}, kUnload));
    EXPECT_EQ(box_->readFile(kModules), "");
}

struct CopyCase {
    const char *name;
    const char *release;
    const char *isflSource;
    const char *lfddSource;
    bool loggedFallback;
};

void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }

class InsydeModuleCopy : public BiosJob, public ::testing::WithParamInterface<CopyCase> {};

// Only the product name is set, so the job must copy the isfl module for the running release out
// of the patch.
TEST_P(InsydeModuleCopy, FillsMissingSystemCopiesForTheRelease)
{
    const CopyCase &c = GetParam();
    const sandbox::RunResult r = Run({[&](sandbox::Appliance &a) {
        a.productName = "Kavoden\n";
        a.uname = sandbox::Appliance::Uname{"x86_64", c.release};
        a.files["/lib/modules/lfdd_drv.ko"] = Module("lfdd_drv", "system");  // only one is missing
    }});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(box_->readFile("/lib/modules/isfl_drv_x64.ko"), Module("isfl_drv", c.isflSource));
    // The lfdd expectation is the patch build, not the system copy placed above: once one module
    // is missing, both are copied.
    EXPECT_EQ(box_->readFile("/lib/modules/lfdd_drv.ko"), Module("lfdd_drv", c.lfddSource));
    EXPECT_EQ(Logged("updater_bios.cpp Can't find correct isfl and lfdd driver, insert current isfl and lfdd"),
              c.loggedFallback);
    EXPECT_EQ(Calls(*box_), Concat(kLoadAndFlash, kUnload));
}

// 3.2.40 has builds of its own. Any other release, here 3.10.77, takes the plain builds and logs
// the fallback line.
INSTANTIATE_TEST_SUITE_P(Releases, InsydeModuleCopy,
                         ::testing::Values(CopyCase{"Release3240", "3.2.40", "isfl_drv_x64_3_2_40.ko",
                                                    "lfdd_drv_3_2_40.ko", false},
                                           CopyCase{"OtherRelease", "3.10.77", "isfl_drv_x64.ko", "lfdd_drv.ko", true}),
                         CaseName());

TEST_F(BiosJob, InsydeModuleThatCannotBeCopiedFails)
{
    // No system modules, and the patch lacks the isfl build, so the copy fails before any module
    // is loaded and only the unloads are recorded.
    const sandbox::RunResult r = Run({[](sandbox::Appliance &a) { a.productName = "Kavoden\n"; },
                                      [](sandbox::Patch &p) { p.files.erase("isfl_drv_x64.ko"); }});
    EXPECT_EQ(r.exitStatus, 21);
    EXPECT_TRUE(Logged("updater_bios.cpp driver module copy fail"));
    EXPECT_EQ(Calls(*box_), kUnload);
}

// The first run finds /dev/isfl already made with mode 0600 and must leave that mode alone.
TEST_F(BiosJob, InsydeDevicesAreCreatedOnlyWhenMissing)
{
    before_ = [](sandbox::Sandbox &box) {
        ASSERT_EQ(mknod(box.hostPath("/dev/isfl").c_str(), S_IFCHR | 0600, makedev(100, 0)), 0);
    };
    EXPECT_EQ(Run({Efi}).exitStatus, 0);
    struct stat st = {};
    ASSERT_EQ(lstat(box_->hostPath("/dev/isfl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Clearing before_ lets the second run start without either device, so the job must create
    // /dev/isfl as 100:0 and /dev/mem as 1:1, both with mode 0640.
    before_ = nullptr;
    EXPECT_EQ(Run({Efi}).exitStatus, 0);
    for (const auto &[path, majorNumber, minorNumber] :
         {std::tuple{"/dev/isfl", 100u, 0u}, std::tuple{"/dev/mem", 1u, 1u}}) {
        ASSERT_EQ(lstat(box_->hostPath(path).c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << path;
        EXPECT_EQ(major(st.st_rdev), majorNumber) << path;
        EXPECT_EQ(minor(st.st_rdev), minorNumber) << path;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << path;
    }
}

TEST_F(BiosJob, InsydeNeedsItsConfiguration)
{
    // Without platform.ini the step fails before any module is loaded; only the unloads are
    // recorded.
    const sandbox::RunResult r = Run({Efi, [](sandbox::Patch &p) { p.files.erase("platform.ini"); }});
    EXPECT_EQ(r.exitStatus, 21);
    EXPECT_TRUE(Logged("updater_bios.cpp Bios upgrade needed file is not exist"));
    EXPECT_EQ(Calls(*box_), kUnload);
}

// A high-availability pair of the given system version, with or without the
// alternative runtime tree.
std::function<void(sandbox::Appliance &)> Pair(const std::string &major, const std::string &minor, bool dualGlibc,
                                               const std::string &status = "local_role=\"2\"\n")
{
    // Turns on support_dual_head, writes only the major and minor version into VERSION, writes
    // ha.status (local role 2 by default), and chooses whether the alternative runtime tree
    // exists.
    return [=](sandbox::Appliance &a) {
        a.capabilities["support_dual_head"] = "yes";
        a.files["/etc.defaults/VERSION"] = "majorversion=\"" + major + "\"\nminorversion=\"" + minor + "\"\n";
        a.files["/tmp/aha/ha.status"] = status;
        a.dualGlibc = dualGlibc;
    };
}

// Whether a process other than this one could take the lock now.
bool LockFree(const sandbox::Sandbox &box)
{
    const int fd = open(box.hostPath(kBiosLock).c_str(), O_RDWR | O_CLOEXEC);
    // No lock file at all counts as free.
    if (fd < 0) return true;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_GETLK reports only a lock that would block this request, and the caller's own locks never
    // do; a zero length covers the whole file.
    const bool free = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
    close(fd);
    return free;
}

const std::vector<std::string> kAmiRun = {kQueryOld, kQueryNew, kFlash};
// The heartbeat-timer call the HA paths below make before the flash.
const std::string kHbTimer = std::string(kHaTool) + " --set_all_expander_HB_timer 600";
// Prefix of a call made inside the alternative runtime tree.
const std::string kChroot = "/usr/sbin/chroot /dual_glibc ";

TEST_F(BiosJob, WithoutTheCapabilityTheHaManagerIsNotTold)
{
    // A pair that would otherwise run the tree procedures, with the capability forced off: only
    // the three flasher calls, and neither the flag nor the lock file is left behind.
    const sandbox::RunResult off = Run({[](sandbox::Appliance &a) {
        Pair("6", "0", true)(a);
        a.capabilities["support_dual_head"] = "no";
    }});
    EXPECT_EQ(off.exitStatus, 0);
    EXPECT_EQ(Calls(*box_), kAmiRun);
    EXPECT_FALSE(box_->exists(kBiosFlag));
    EXPECT_FALSE(box_->exists(kBiosLock));
}

TEST_F(BiosJob, NewerVersionTakesTheLockAndSetsTheFlag)
{
    // Version 6.0 without the tree: the timer call, then the flasher calls.
    const sandbox::RunResult r = Run({Pair("6", "0", false)});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(Calls(*box_), Concat({kHbTimer}, kAmiRun));
    // The end removes the flag; the lock file stays, released.
    EXPECT_FALSE(box_->exists(kBiosFlag));
    EXPECT_TRUE(box_->exists(kBiosLock));
    EXPECT_TRUE(LockFree(*box_));
    EXPECT_FALSE(Logged("updater_bios.cpp Failed to notify ha mgr of bios upgrade end"));
}

TEST_F(BiosJob, OlderVersionOnThePassiveNodeSetsTheFlag)
{
    // Version 5.2 on role 2: the timer call precedes the flash, and unlike 6.0 no lock file is
    // left.
    const sandbox::RunResult r = Run({Pair("5", "2", false)});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(Calls(*box_), Concat({kHbTimer}, kAmiRun));
    EXPECT_FALSE(box_->exists(kBiosFlag));
    EXPECT_FALSE(box_->exists(kBiosLock));
}

TEST_F(BiosJob, OlderVersionOnTheActiveNodeSendsNoStartAndAFailingEnd)
{
    // Role 1 gets no timer call, and the flash still goes ahead. The end notice fails and is
    // logged, yet the job exits 0.
    const sandbox::RunResult r = Run({Pair("5", "2", false, "local_role=\"1\"\n")});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(Calls(*box_), kAmiRun);
    EXPECT_TRUE(Logged("[AHA-ERROR] aha_core.cpp(KAVOAHABiosUpgradeEnd): Local role is active, should not be here"));
    EXPECT_TRUE(Logged("updater_bios.cpp Failed to notify ha mgr of bios upgrade end"));
}

TEST_F(BiosJob, MissingRoleReadsAsPassiveWithANotice)
{
    // ha.status holds only remote_role, which is read as passive, so the timer call is made.
    const sandbox::RunResult r = Run({Pair("5", "2", false, "remote_role=\"1\"\n")});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(Calls(*box_), Concat({kHbTimer}, kAmiRun));
    int notices = 0;
    for (const sandbox::SyslogLine &line : r.syslog) {
        if (line.text.find("Failed to get role from ha status") != std::string::npos) {
            // The missing-role message must be logged at notice priority every time it appears.
            EXPECT_EQ(line.priority, LOG_NOTICE);
            ++notices;
        }
    }
    EXPECT_EQ(notices, 2);  // at the start and at the end
}

TEST_F(BiosJob, NewerVersionWithTheTreeRunsTheManagersOwnProcedures)
{
    const sandbox::RunResult r = Run({Pair("6", "1", true)});
    EXPECT_EQ(r.exitStatus, 0);
    // Version 6.1 with the tree uses the manager tool's own start and end options.
    const std::string start = std::string(kHaTool) + " --bios-upgrade-start";
    const std::string end = std::string(kHaTool) + " --bios-upgrade-end";
    // Each notice is sent inside the tree first and then outside it, with the flash between them.
    EXPECT_EQ(Calls(*box_), Concat(Concat({kChroot + start, start}, kAmiRun), {kChroot + end, end}));
    EXPECT_FALSE(box_->exists(kBiosFlag));
}

TEST_F(BiosJob, OlderVersionWithTheTreeStopsAndRestartsTheDaemons)
{
    // The manager's daemons run, started one after the other.
    before_ = [](sandbox::Sandbox &box) {
        // Each daemon is started and then waited for, up to five seconds, until its call is
        // recorded, so the expected list begins with both daemons in a fixed order.
        for (const char *daemon : {kHaDaemon, kHaCommDaemon}) {
            const size_t before = box.calls().size();
            box.start({daemon});
            for (int i = 0; i < 500 && box.calls().size() == before; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    };
    const sandbox::RunResult r = Run({Pair("5", "2", true)});
    EXPECT_EQ(r.exitStatus, 0);
    const std::string daemon = std::string(kHaDaemon) + " junior_stage";
    // The restarted daemon records its call once it runs: the job did not wait for it.
    EXPECT_EQ(CallsOnceThereAre(11),
              Concat(Concat({kHaDaemon, kHaCommDaemon, "/usr/bin/killall kavo_aha_mgr_daemon",
                             "/usr/bin/killall kavo_aha_comm_to_remote_daemon", kChroot + kHbTimer, kHbTimer},
                            kAmiRun),
                     {kChroot + daemon, daemon}));
    bool running = false;
    std::error_code ec;
    // Scans every process for one whose root is the sandbox's tree, i.e. the restarted daemon
    // still running there. Unreadable entries are skipped through the error codes.
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::error_code linkError;
        running |= std::filesystem::read_symlink(entry.path() / "root", linkError) == box_->root() + "/dual_glibc";
    }
    EXPECT_TRUE(running);
}

TEST_F(BiosJob, OlderVersionWithTheTreeFailsWhenADaemonIsNotRunning)
{
    before_ = [](sandbox::Sandbox &box) {
        // Only the manager daemon is started, so the comm daemon is not running when the job tries
        // to stop it.
        box.start({kHaDaemon});
        for (int i = 0; i < 500 && box.calls().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    const sandbox::RunResult r = Run({Pair("5", "2", true)});
    EXPECT_EQ(r.exitStatus, 21);
    EXPECT_TRUE(Logged("[AHA-ERROR] aha_core.cpp(KAVOAHABiosUpgradeStart): Failed to stop ha mgr"));
    EXPECT_TRUE(Logged("updater_bios.cpp Failed to notify ha mgr of bios upgrade start"));
    // Nothing flashed; the end notice restarts the daemon all the same.
    const std::vector<std::string> calls = CallsOnceThereAre(5);
    for (const std::string &call : kAmiRun) EXPECT_EQ(std::count(calls.begin(), calls.end(), call), 0) << call;
    // Exactly one restart inside the tree, even though the start notice failed.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kChroot + kHaDaemon + " junior_stage"), 1);
}

TEST_F(BiosJob, BiosUpgradeInProgressElsewhereStopsTheJobAtOnce)
{
    int holder = -1;
    before_ = [&](sandbox::Sandbox &box) {
        // Takes a non-blocking write lock on the whole lock file before the run; it is held until
        // close below.
        holder = open(box.hostPath(kBiosLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(holder, F_SETLK, &lock), 0);
    };
    const auto started = std::chrono::steady_clock::now();
    const sandbox::RunResult r = Run({Pair("6", "0", false)});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    close(holder);
    EXPECT_EQ(r.exitStatus, 21);
    // The job must fail on its first attempt at the lock instead of waiting for it.
    EXPECT_LT(seconds, 1.0);  // one try, no pause
    EXPECT_TRUE(
        Logged("[AHA-ERROR] aha_core.cpp(KAVOAHABiosUpgradeStart): Failed to get lock, bios upgrade is in processing"));
    EXPECT_TRUE(Logged("updater_bios.cpp Failed to notify ha mgr of bios upgrade start"));
    // Not even the timer call is recorded, and the installed id stays at 305.
    EXPECT_EQ(Calls(*box_), std::vector<std::string>{});
    EXPECT_FALSE(box_->exists(kBiosFlag));
    EXPECT_EQ(InstalledId(), "305");
    // The end notice goes out anyway and finds no flag to remove.
    EXPECT_TRUE(Logged("[AHA-ERROR] aha_core.cpp(KAVOAHABiosUpgradeEnd): Failed to do bios upgrade end procedure"));
    EXPECT_TRUE(Logged("updater_bios.cpp Failed to notify ha mgr of bios upgrade end"));
}

// After every failure of the step, and after the Insyde path (which sends no
// start), the HA manager hears the end.
struct EndCase {
    const char *name;
    // Both callbacks together, so a case can change the machine, the patch or both.
    Given given;
};

void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

class EndNotice : public BiosJob, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndNotice, IsSentOnEveryPath)
{
    const sandbox::RunResult r = Run(GetParam().given);
    const std::vector<std::string> calls = Calls(*box_);
    ASSERT_FALSE(calls.empty());
    // The end notice sent outside the tree must be the last call, so it follows any unloads and
    // the notice inside the tree. The exit status is printed only to help diagnose a failure.
    EXPECT_EQ(calls.back(), std::string(kHaTool) + " --bios-upgrade-end") << r.exitStatus;
}

// Every case is a 6.0 pair with the tree. The failures are a missing image, a failed /s call,
// another family, and three failed flashes. NothingToDo (equal ids) and the two EFI cases also end
// with the notice.
INSTANTIATE_TEST_SUITE_P(Paths, EndNotice,
                         ::testing::Values(EndCase{"MissingImage",
                                                   {Pair("6", "0", true),
                                                    [](sandbox::Patch &p) { p.files.erase("bios.ROM"); }}},
                                           EndCase{"QueryFails", {[](sandbox::Appliance &a) {
                                                       Pair("6", "0", true)(a);
                                                       a.files[kBiosConf] = "rom_id=\"305\"\nquery_status=\"1\"\n";
                                                   }}},
                                           EndCase{"OtherFamily", {[](sandbox::Appliance &a) {
                                                       Pair("6", "0", true)(a);
                                                       a.files[kBiosConf] = Image("250");
                                                   }}},
                                           EndCase{"FlashFails", {[](sandbox::Appliance &a) {
                                                       Pair("6", "0", true)(a);
                                                       a.files[kBiosConf] = "rom_id=\"305\"\nflash_status=\"1 1 1\"\n";
                                                   }}},
                                           EndCase{"NothingToDo", {[](sandbox::Appliance &a) {
                                                       Pair("6", "0", true)(a);
                                                       a.files[kBiosConf] = Image("306");
                                                   }}},
                                           EndCase{"InsydeWithoutStart", {[](sandbox::Appliance &a) {
                                                       Pair("6", "0", true)(a);
                                                       Efi(a);
                                                   }}},
                                           EndCase{"InsydeFails", {[](sandbox::Appliance &a) {
                                                       Pair("6", "0", true)(a);
                                                       Efi(a);
                                                       a.files[kBiosConf] = "flash_status=\"6\"\n";
                                                   }}}),
                         CaseName());

TEST_F(BiosJob, InsydePathSendsOnlyTheEnd)
{
    const sandbox::RunResult r = Run({[](sandbox::Appliance &a) {
        Pair("6", "0", true)(a);
        Efi(a);
    }});
    EXPECT_EQ(r.exitStatus, 0);
    const std::string end = std::string(kHaTool) + " --bios-upgrade-end";
    // Nothing comes before the module loads: this path sends no start notice, only the end notice
    // inside and outside the tree after the unloads.
    EXPECT_EQ(Calls(*box_), Concat(Concat(kLoadAndFlash, kUnload), {kChroot + end, end}));
}

}  // namespace
