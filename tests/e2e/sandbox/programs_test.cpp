// Recording stand-ins, the checksum tool stand-in and the updater in the sandbox.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sandbox.h"
#include "support/case_name.h"
#include "support/process_state.h"

namespace {

using sandbox::Appliance;
using sandbox::Sandbox;

TEST(SandboxPrograms, RecordingStandInLogsItsArgumentsAndAnswersAsTold)
{
    Appliance a;
    a.programs["/sbin/insmod"] = {0, ""};
    a.programs["/usr/kavo/bin/flasher"] = {3, "flashing...\ndone\n"};
    Sandbox box(a);

    const std::vector<std::string> awkward = {"plain", "", "two words", "tab\there", "new\nline", "back\\slash"};
    std::vector<std::string> argv{"/usr/kavo/bin/flasher"};
    argv.insert(argv.end(), awkward.begin(), awkward.end());
    const auto flash = box.runCommand(argv);
    EXPECT_EQ(flash.exitStatus, 3);
    EXPECT_EQ(flash.out, "flashing...\ndone\n");
    // Found by name through PATH too; the log names the program's path.
    const auto insmod = box.runCommand({"/bin/sh", "-c", "insmod /lib/modules/afu.ko"});
    EXPECT_EQ(insmod.exitStatus, 0);
    EXPECT_EQ(insmod.out, "");

    // The calls come back in order across both runs. The shell is not recorded because it is not
    // in programs.
    const auto calls = box.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].program, "/usr/kavo/bin/flasher");
    EXPECT_EQ(calls[0].args, awkward);
    EXPECT_EQ(calls[1].program, "/sbin/insmod");
    EXPECT_EQ(calls[1].args, std::vector<std::string>{"/lib/modules/afu.ko"});
}

TEST(SandboxPrograms, UpdaterRunsFromThePatchDirectory)
{
    Sandbox box(sandbox::SampleAppliance(), sandbox::SamplePatch());
    EXPECT_EQ(box.updaterPath(), "/volume1/@autoupdate/updater");
    EXPECT_EQ(box.readFile("/volume1/@autoupdate/VERSION").find("majorversion=\"7\""), 0u);
    // run passes its arguments to the updater at updaterPath. A non-empty syslog shows the updater
    // logged at least one line while it ran.
    const auto help = box.run({"-h"});
    EXPECT_EQ(help.exitStatus, 0) << help.err;
    EXPECT_NE(help.out.find("updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"), std::string::npos)
        << help.out;
    EXPECT_FALSE(help.syslog.empty());

    // The same copy run by hand sees the patch directory as its own.
    const auto where = box.runCommand({"/bin/sh", "-c", "pwd; ls -l updater | cut -c1-10"},
                                      {.cwd = box.patchDir(), .env = {}, .input = ""});
    EXPECT_EQ(where.out, "/volume1/@autoupdate\n-rwxr-xr-x\n");
}

TEST(SandboxPrograms, PatchWithoutTheUpdater)
{
    sandbox::Patch patch;
    patch.dir = "/tmp/patch";
    // Without the updater the patch still receives its other files, and run then fails with 127,
    // like any missing program.
    patch.withUpdater = false;
    patch.files["hda1.tgz"] = "archive";
    Sandbox box(Appliance{}, patch);
    EXPECT_FALSE(box.exists("/tmp/patch/updater"));
    EXPECT_EQ(box.readFile("/tmp/patch/hda1.tgz"), "archive");
    EXPECT_EQ(box.run({"-h"}).exitStatus, 127);
}

TEST(SandboxPrograms, BackgroundProcessesRunConcurrentlyAndAreCollectedApart)
{
    Sandbox box(Appliance{});
    // The first waits for the second's file, so both must run at once.
    const auto waiter = box.start(
        {"/bin/sh", "-c", "while [ ! -e /tmp/go ]; do sleep 0.01; done; echo waited; logger -t w done"});
    const auto first = box.waitFor(waiter, 20);
    EXPECT_FALSE(first.has_value());
    const auto starter = box.start({"/bin/sh", "-c", "echo starting; touch /tmp/go"});
    // Each wait collects only its own process's output and syslog lines.
    const auto s = box.wait(starter);
    const auto w = box.wait(waiter);
    EXPECT_EQ(s.out, "starting\n");
    EXPECT_EQ(w.out, "waited\n");
    ASSERT_EQ(w.syslog.size(), 1u);
    EXPECT_EQ(w.syslog[0].text, "done");
    EXPECT_NE(s.pid, w.pid);
}

TEST(SandboxPrograms, HeldProcessRunsOnlyOnceReleased)
{
    Sandbox box(Appliance{});
    sandbox::RunOptions held;
    held.held = true;
    const auto p = box.start({"/bin/sh", "-c", "echo ran; touch /tmp/ran"}, held);
    // The letter T marks a stopped process, so the held start has not yet run the shell.
    EXPECT_EQ(ProcessStateLetter(p.pid()), 'T');
    EXPECT_FALSE(box.waitFor(p, 50).has_value());
    EXPECT_FALSE(box.exists("/tmp/ran"));
    box.release(p);
    const auto r = box.wait(p);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "ran\n");
    EXPECT_TRUE(box.exists("/tmp/ran"));

    // A program that cannot start fails once released, as unheld.
    const auto missing = box.start({"/no/such/program"}, held);
    box.release(missing);
    EXPECT_EQ(box.wait(missing).exitStatus, 127);
}

// The appliance's checksum tool: "-o 3" is the zlib CRC-32 as "CRC SIZE NAME".
struct CrcCase {
    const char *name;
    std::string contents;
    const char *line;  // expected output for "cksum -o 3 /tmp/f"
};

void PrintTo(const CrcCase &c, std::ostream *os) { *os << c.name; }

// The pattern is 4096 rounds of bytes 0 to 255, which makes 1048576 bytes, the size in the
// expected line.
std::string Pattern()
{
    std::string s;
    for (int i = 0; i < 4096; ++i)
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

const CrcCase kCrcCases[] = {
    {"Empty", "", "0 0 /tmp/f\n"},
    {"CheckString", "123456789", "3421780262 9 /tmp/f\n"},
    {"Sentence", "The quick brown fox jumps over the lazy dog", "1095738169 43 /tmp/f\n"},
    {"OneMiBPattern", Pattern(), "80798773 1048576 /tmp/f\n"},
};

class CksumStandIn : public testing::TestWithParam<CrcCase> {};

TEST_P(CksumStandIn, PrintsCrc32SizeAndName)
{
    Appliance a;
    a.files["/tmp/f"] = GetParam().contents;
    Sandbox box(a);
    const auto r = box.runCommand({"/usr/bin/cksum", "-o", "3", "/tmp/f"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Sandbox, CksumStandIn, testing::ValuesIn(kCrcCases), CaseName());

TEST(SandboxPrograms, CksumStandInEdgesAndDelegation)
{
    Appliance a;
    a.files["/tmp/a"] = "123456789";
    a.files["/tmp/b"] = "";
    Sandbox box(a);
    // Several files, a missing one in between: the others are still printed.
    const auto many = box.runCommand({"/usr/bin/cksum", "-o3", "/tmp/a", "/tmp/missing", "/tmp/b"});
    EXPECT_EQ(many.exitStatus, 1);
    EXPECT_EQ(many.out, "3421780262 9 /tmp/a\n0 0 /tmp/b\n");
    EXPECT_EQ(many.err, "cksum: /tmp/missing: No such file or directory\n");
    // Relative names are printed as given (the manifest writer runs it in the file's directory).
    const auto relative = box.runCommand({"/usr/bin/cksum", "-o", "3", "a"}, {.cwd = "/tmp", .env = {}, .input = ""});
    EXPECT_EQ(relative.out, "3421780262 9 a\n");
    // Without a file name, cksum reads stdin and prints no name after the size.
    const auto stdinOnly = box.runCommand({"/usr/bin/cksum", "-o", "3"}, {.cwd = "", .env = {}, .input = "123456789"});
    EXPECT_EQ(stdinOnly.out, "3421780262 9\n");
    // An -o value other than 3, or -o with no value, exits 1.
    EXPECT_EQ(box.runCommand({"/usr/bin/cksum", "-o", "2", "/tmp/a"}).exitStatus, 1);
    EXPECT_EQ(box.runCommand({"/usr/bin/cksum", "-o"}).exitStatus, 1);
    // Without -o the machine's own cksum answers (the POSIX CRC).
    const auto posix = box.runCommand({"/usr/bin/cksum", "/tmp/a"});
    EXPECT_EQ(posix.exitStatus, 0) << posix.err;
    EXPECT_EQ(posix.out, "930766865 9 /tmp/a\n");
}

TEST(SandboxPrograms, ProgramsOfTheTestReplaceStandIns)
{
    {
        Appliance a;
        a.programs["/usr/bin/cksum"] = {0, "1 2 x\n"};
        Sandbox box(a);
        EXPECT_EQ(box.runCommand({"/usr/bin/cksum", "-o", "3", "x"}).out, "1 2 x\n");
        EXPECT_EQ(box.calls().size(), 1u);
    }
    Appliance without;
    // Listing cksum as absent removes it, so running it fails with 127.
    without.absent = {"/usr/bin/cksum"};
    Sandbox box(without);
    EXPECT_FALSE(box.exists("/usr/bin/cksum"));
    EXPECT_EQ(box.runCommand({"/usr/bin/cksum", "-o", "3", "/etc/hostname"}).exitStatus, 127);
}

}  // namespace
