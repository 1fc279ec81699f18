// The sandbox's stand-ins for the BIOS flashers, the kernel module tools,
// killall, chroot and the HA manager's programs, and the uname answers a
// sandbox can be given.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"

namespace {

using sandbox::Call;
using sandbox::RunResult;

constexpr const char *kFlasher = "/usr/lib/appliance-sandbox/bios-flasher";
constexpr const char *kBios = "/var/lib/appliance-sandbox/bios.conf";
// The module tools accept this as a loadable module because it starts with the ELF magic;
// ModuleStandIns sets it beside a plain-text "broken.ko", which insmod refuses.
const std::string kModule = "\177ELF module";

// Only the working directory differs from the default options, so relative program and file names
// resolve against cwd.
sandbox::RunOptions In(const std::string &cwd)
{
    sandbox::RunOptions options;
    options.cwd = cwd;
    return options;
}

// The machine and release set on the Appliance replace the kernel's; "-s" still answers "Linux",
// and the fields come out as name, release, machine whatever the order of the flags.
TEST(UnameLayer, AnswersTheChosenMachineAndRelease)
{
    sandbox::Appliance a;
    a.uname = sandbox::Appliance::Uname{"i686", "3.10.77-kavo"};
    sandbox::Sandbox box(a);
    const RunResult r = box.runCommand({"/bin/uname", "-m", "-r", "-s"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Linux 3.10.77-kavo i686\n");
}

// With no uname set on the Appliance, the sandbox's answer must equal the host's byte for byte,
// newline included.
TEST(UnameLayer, WithoutAnAnswerTheKernelsOwnIsGiven)
{
    sandbox::Appliance a;
    sandbox::Sandbox box(a);
    std::string host;
    {
        // popen runs the host's own uname, outside the sandbox, to get the expected line.
        FILE *p = popen("uname -m -r", "r");
        ASSERT_NE(p, nullptr);
        char buf[256] = {};
        while (fgets(buf, sizeof buf, p)) host += buf;
        pclose(p);
    }
    EXPECT_EQ(box.runCommand({"/bin/uname", "-m", "-r"}).out, host);
}

// Build must run before Flasher, since box_ stays empty until Build emplaces it; each test builds
// at most once.
class FlasherStandIn : public ::testing::Test {
protected:
    // An AMI flasher with its driver, an image with id 306, an installed BIOS with id 305.
    void Build(const std::string &bios = "rom_id=\"305\"\n", bool withDevices = true)
    {
        // The installed BIOS is described here, before the sandbox exists; once it runs, tests
        // change the description through box_->writeFile instead.
        a_.files[kBios] = bios;
        patch_.withUpdater = false;
        patch_.dir = "/patch";
        patch_.files["afulnx_26_64"] = sandbox::File::copyOf(kFlasher);
        patch_.files["H2OFFT-Lx64"] = sandbox::File::copyOf(kFlasher);
        patch_.files["amifldrv_mod64.o"] = kModule;
        // The driver name the flasher uses is a link to the 64-bit object;
        // NeedsItsDriverAndDevices repoints it at a missing file to make the flasher fail.
        patch_.files["amifldrv_mod.o"] = sandbox::File::symlink("amifldrv_mod64.o");
        patch_.files["bios.ROM"] = "rom_id=\"306\"\n";
        box_.emplace(a_, patch_);
        // Passing withDevices false leaves /dev/mem and /dev/isfl absent, so a test can check what
        // the flasher needs.
        if (withDevices) {
            EXPECT_EQ(box_->runCommand({"/bin/mknod", "/dev/mem", "c", "1", "1"}).exitStatus, 0);
            EXPECT_EQ(box_->runCommand({"/bin/mknod", "/dev/isfl", "c", "100", "0"}).exitStatus, 0);
        }
    }
    // exec makes the shell become the flasher, and cwd "/patch" lets the relative name and
    // "bios.ROM" resolve there.
    RunResult Flasher(const std::vector<std::string> &args, const std::string &name = "./afulnx_26_64")
    {
        // Run as the updater runs it: by its relative name.
        std::string line = name;
        for (const std::string &arg : args) line += " '" + arg + "'";
        return box_->runCommand({"/bin/sh", "-c", "exec " + line}, In("/patch"));
    }

    sandbox::Appliance a_;
    sandbox::Patch patch_;
    std::optional<sandbox::Sandbox> box_;
};

TEST_F(FlasherStandIn, AnswersQueriesFromTheDescribedBiosAndImage)
{
    Build();
    RunResult r = Flasher({"/s"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "BIOS information\nSystem ROM ID = 305\n");
    r = Flasher({"bios.ROM", "/u"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "BIOS and image information\nSystem ROM ID = 305\nROM File ROM ID = 306\n");
    // A BIOS without an id reports none.
    box_->writeFile(kBios, sandbox::File("query_status=\"4\"\n"));
    r = Flasher({"/s"});
    EXPECT_EQ(r.exitStatus, 4);
    EXPECT_EQ(r.out, "BIOS information\n");

    // One call per Flasher run; the log keeps the program as invoked, relative name included, and
    // its arguments without it.
    const std::vector<Call> calls = box_->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].program, "./afulnx_26_64");
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"bios.ROM", "/u"}));
}

TEST_F(FlasherStandIn, FlashRunsEndAsDescribedAndInstallTheImage)
{
    // flash_status gives the statuses of successive flashes: 1, then 6, then 0 once the list is
    // used up, and only that last flash installs the image's id. The two H2O runs fail with 1 for
    // their own reasons, and the next flash still gets 6.
    Build("rom_id=\"305\"\nflash_status=\"1 6\"\n");
    const std::vector<std::string> flash{"bios.ROM", "/p", "/b", "/n", "/x"};
    EXPECT_EQ(Flasher(flash).exitStatus, 1);
    EXPECT_EQ(Flasher({"bios.ROM", "-BIOS", "-ALL", "-N"}, "./H2OFFT-Lx64").exitStatus, 1);  // no platform.ini
    box_->writeFile("/patch/platform.ini", sandbox::File("[platform]\n"));
    EXPECT_EQ(Flasher({"bios.ROM", "-BIOS", "-ALL", "-N"}, "./H2OFFT-Lx64").exitStatus, 1);  // no drivers loaded
    EXPECT_EQ(Flasher(flash).exitStatus, 6);
    // A flash that fails leaves the installed id at 305.
    EXPECT_NE(box_->readFile(kBios).find("rom_id=\"305\""), std::string::npos);
    EXPECT_EQ(Flasher(flash).exitStatus, 0);
    EXPECT_NE(box_->readFile(kBios).find("rom_id=\"306\""), std::string::npos);
}

TEST_F(FlasherStandIn, NeedsItsDriverAndDevices)
{
    // Without devices the query fails with 1 until /dev/mem exists; /dev/isfl is never made here,
    // yet the query then succeeds.
    Build("rom_id=\"305\"\n", false);
    EXPECT_EQ(Flasher({"/s"}).exitStatus, 1);  // no /dev/mem
    EXPECT_EQ(box_->runCommand({"/bin/mknod", "/dev/mem", "c", "1", "1"}).exitStatus, 0);
    EXPECT_EQ(Flasher({"/s"}).exitStatus, 0);
    // A driver link that leads to no file fails even a query.
    box_->writeFile("/patch/amifldrv_mod.o", sandbox::File::symlink("amifldrv_mod64_3_10_77.o"));
    EXPECT_EQ(Flasher({"/s"}).exitStatus, 1);  // the link leads nowhere
}

// The tools keep the loaded set in /var/lib/appliance-sandbox/modules; its being empty at the end
// shows the one load and one unload balanced.
TEST(ModuleStandIns, LoadAndUnloadOnlyWhatTheyCan)
{
    sandbox::Appliance a;
    a.files["/lib/modules/isfl_drv_x64.ko"] = kModule;
    a.files["/lib/modules/broken.ko"] = "not a module";
    sandbox::Sandbox box(a);
    struct Step {
        std::vector<std::string> argv;
        int status;
    };
    // insmod succeeds only on a present file with module contents that is not already loaded.
    // rmmod takes the module's name without ".ko", and exits 2 when given none.
    const Step steps[] = {
        {{"/sbin/insmod", "/lib/modules/isfl_drv_x64.ko"}, 0},
        {{"/sbin/insmod", "/lib/modules/isfl_drv_x64.ko"}, 1},  // already loaded
        {{"/sbin/insmod", "/lib/modules/broken.ko"}, 1},
        {{"/sbin/insmod", "/lib/modules/none.ko"}, 1},
        {{"/sbin/rmmod", "isfl_drv_x64"}, 0},
        {{"/sbin/rmmod", "isfl_drv_x64"}, 1},  // no longer loaded
        {{"/sbin/rmmod"}, 2},
    };
    for (const Step &step : steps) {
        // argv.back() names the step in a failure; for the bare rmmod that is the program's own
        // path.
        EXPECT_EQ(box.runCommand(step.argv).exitStatus, step.status) << step.argv.back();
    }
    EXPECT_EQ(box.readFile("/var/lib/appliance-sandbox/modules"), "");
    // Every run, failures included, adds exactly one call.
    EXPECT_EQ(box.calls().size(), std::size(steps));
    EXPECT_EQ(box.calls()[2].program, "/sbin/insmod");
}

// Waits until the call log has a call of the program (the daemons record
// theirs once started).
bool WaitForCall(const sandbox::Sandbox &box, const std::string &program)
{
    // 500 polls 10 ms apart give the daemon about five seconds to record its call before this
    // gives up.
    for (int i = 0; i < 500; ++i) {
        for (const Call &call : box.calls()) {
            if (call.program == program) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(KillallStandIn, StopsTheSandboxsDaemonsByName)
{
    sandbox::Appliance a;
    sandbox::Sandbox box(a);
    const std::string daemon = "/usr/kavo/kavoaha/bin/kavo_aha_mgr_daemon";
    sandbox::Process p = box.start({daemon, "junior_stage"});
    ASSERT_TRUE(WaitForCall(box, daemon));

    // A name matching no process exits 1 with the message on stderr and leaves the running daemon
    // alone, as the zero-timeout waitFor confirms.
    const RunResult none = box.runCommand({"/usr/bin/killall", "kavo_aha_comm_to_remote_daemon"});
    EXPECT_EQ(none.exitStatus, 1);
    EXPECT_EQ(none.err, "kavo_aha_comm_to_remote_daemon: no process found\n");
    EXPECT_FALSE(box.waitFor(p, 0));

    EXPECT_EQ(box.runCommand({"/usr/bin/killall", "kavo_aha_mgr_daemon"}).exitStatus, 0);
    const RunResult ended = box.wait(p);
    EXPECT_EQ(ended.exitStatus, 0);
    EXPECT_FALSE(ended.signaled);
}

TEST(HaToolStandIn, FailsTheOptionsItIsToldTo)
{
    sandbox::Appliance a;
    // Options named by fail exit 1, others 0; the timer option without its value is a command-line
    // error, status 2.
    a.files["/var/lib/appliance-sandbox/kavoaha.conf"] = "fail=\"--bios-upgrade-end\"\n";
    sandbox::Sandbox box(a);
    const std::string tool = "/usr/kavo/kavoaha/bin/kavoaha";
    EXPECT_EQ(box.runCommand({tool, "--bios-upgrade-start"}).exitStatus, 0);
    EXPECT_EQ(box.runCommand({tool, "--bios-upgrade-end"}).exitStatus, 1);
    EXPECT_EQ(box.runCommand({tool, "--set_all_expander_HB_timer", "600"}).exitStatus, 0);
    EXPECT_EQ(box.runCommand({tool, "--set_all_expander_HB_timer"}).exitStatus, 2);
    EXPECT_EQ(box.calls().size(), 4u);
}

// Processes whose root is the directory.
std::vector<pid_t> ProcessesRootedAt(const std::string &dir)
{
    std::vector<pid_t> pids;
    std::error_code ec;
    // Passing ec keeps an unreadable /proc from throwing, leaving the list empty; names that are
    // not numbers give atoi 0 and are skipped.
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        if (pid <= 0) continue;
        std::error_code linkError;
        // A process gone or unreadable yields an empty path through linkError, so it never
        // matches.
        if (std::filesystem::read_symlink(entry.path() / "root", linkError) == dir) pids.push_back(pid);
    }
    return pids;
}

TEST(DualGlibcTree, ChrootedProgramsRunAndRecordInTheTree)
{
    sandbox::Appliance a;
    a.dualGlibc = true;
    // Held in an optional so the sandbox can be destroyed mid-test with reset().
    std::optional<sandbox::Sandbox> sb(std::in_place, a);
    sandbox::Sandbox &box = *sb;
    const std::string tool = "/usr/kavo/kavoaha/bin/kavoaha";
    const RunResult r = box.runCommand({"/usr/sbin/chroot", "/dual_glibc", tool, "--bios-upgrade-start"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const std::vector<Call> calls = box.calls();
    // The program run inside the tree records in the same log as chroot itself, so there are two
    // calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].program, "/usr/sbin/chroot");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/dual_glibc", tool, "--bios-upgrade-start"}));
    EXPECT_EQ(calls[1].program, tool);

    // A daemon left running in the tree goes with the sandbox.
    const std::string daemon = "/usr/kavo/kavoaha/bin/kavo_aha_mgr_daemon";
    // The trailing "&" backgrounds the chrooted daemon, so runCommand returns while it keeps
    // running.
    EXPECT_EQ(
        box.runCommand({"/bin/sh", "-c", "/usr/sbin/chroot /dual_glibc " + daemon + " junior_stage &"}).exitStatus, 0);
    ASSERT_TRUE(WaitForCall(box, daemon));
    const std::vector<pid_t> inTree = ProcessesRootedAt(box.root() + "/dual_glibc");
    ASSERT_EQ(inTree.size(), 1u);
    sb.reset();
    // Signal 0 only tests whether the pid exists; a failure means the daemon ended with the
    // sandbox.
    EXPECT_NE(kill(inTree[0], 0), 0);
}

}  // namespace
