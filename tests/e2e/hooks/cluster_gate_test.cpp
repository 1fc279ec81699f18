// The hook passes run end to end: "updater -k pre" runs the shipped pre-hook,
// the virtualization cluster gate, against a simulated cluster host whose
// package tools are recording stand-ins; "updater -k post" runs the (empty)
// shipped post-hooks.
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "support/case_name.h"
#include "support/planted_path.h"

namespace {

using sandbox::Appliance;
using sandbox::RunResult;
using sandbox::Sandbox;

// The gate reads this configuration for its runccc key. A marker that is a regular file makes the
// gate log that the cluster is already upgrading incompatibly and run nothing. A marker that is a
// directory is passed over (MarkerMustBeARegularFile).
constexpr const char kCccInfo[] = "/usr/kavo/etc/ccc/cccinfo.conf";
constexpr const char kIncompatibleMarker[] = "/usr/kavo/etc/ccc/incompatible.upgrading";
// The override's vernum_compatible and critnum_compatible replace the default threshold only when
// both keys are present. The force flag makes a compatible host incompatible. The FlagFile cases
// require either one to be a regular file of root's with one name.
constexpr const char kOverride[] = "/tmp/ccc.compatibility.record.overwrite.qc";
constexpr const char kForce[] = "/tmp/.ccc.force.incompatible.upgrade";
// Which preparation tool runs depends on the build: build 7144 runs the system one, and builds
// 7145, 7332 and 8000 run the package one.
constexpr const char kSystemPrepare[] = "/usr/kavo/bin/kavocccupgradeprepare";
constexpr const char kPackagePrepare[] = "/var/packages/Virtualization/target/bin/kavocccupgradeprepare";
constexpr const char kGuestTool[] = "/var/packages/Virtualization/target/bin/kavocccguest";
constexpr const char kCccTool[] = "/var/packages/Virtualization/target/bin/kavoccctool";

// Calls as the tests expect them: the program's path and its arguments.
const std::string kGuestShutdown = std::string(kGuestTool) + " -S";
// Last call of every pass that reaches the end of the gate, after either the preparation tool or
// the guest shutdown. It is absent when preparation returns a nonzero result or cannot be started.
const std::string kFlagRemove = std::string(kCccTool) + " --bootup-init-flag-remove";

// A cluster host: its running version, the cluster configuration, and the
// four tools of the virtualization package, each exiting with 0.
Appliance ClusterHost(std::optional<std::string> build, std::optional<std::string> smallFix,
                      std::optional<std::string> runccc = "yes")
{
    Appliance a;
    a.hwVersion = "HXR1200\n";
    // VERSION is written only if either number is given. The cases expect one read error for an
    // absent file (UnreadableBuildNumber) and another for a file lacking the key
    // (MissingBuildNumber). Without the marker, both make the pass end with status 57.
    if (build || smallFix) {
        std::string version = "majorversion=\"7\"\nminorversion=\"1\"\n";
        if (build) version += "buildnumber=\"" + *build + "\"\n";
        if (smallFix) version += "smallfixnumber=\"" + *smallFix + "\"\n";
        a.files["/etc.defaults/VERSION"] = version;
    }
    // A nullopt runccc still writes the file, holding only another key, so the gate finds the
    // configuration but no runccc and runs nothing (RunCccKeyMissing). The value is matched
    // regardless of case (RunCccYesAnyCase).
    a.files[kCccInfo] = runccc ? "runccc=\"" + *runccc + "\"\n" : "cluster_id=\"1\"\n";
    // Each tool is registered to exit 0 with no output; PrepareExits and Without change or drop
    // one entry per case.
    for (const char *tool : {kSystemPrepare, kPackagePrepare, kGuestTool, kCccTool}) a.programs[tool] = {0, ""};
    return a;
}

// Flattens each recorded call, in call order, to its program path and arguments joined by single
// spaces, so kGuestTool called with "-S" compares equal to kGuestShutdown.
std::vector<std::string> Calls(const Sandbox &box)
{
    std::vector<std::string> calls;
    for (const auto &call : box.calls()) {
        std::string line = call.program;
        for (const auto &arg : call.args) line += " " + arg;
        calls.push_back(line);
    }
    return calls;
}

// Messages (the text after "file:line ") the run logged from one source file,
// in order; every one of them must be at error priority.
std::vector<std::string> Messages(const RunResult &r, const std::string &file)
{
    std::vector<std::string> messages;
    for (const auto &line : r.syslog) {
        if (line.source() != file) continue;
        // A line at another priority adds a failure but is still collected, so the comparison that
        // follows reports it too.
        EXPECT_EQ(line.priority, LOG_ERR) << line.text;
        messages.emplace_back(line.message());
    }
    return messages;
}

// An expected message ending in "*" matches any message with that beginning.
void ExpectMessages(const std::vector<std::string> &actual, const std::vector<std::string> &expected)
{
    // ASSERT returns from this function on a size mismatch, so the loop below never indexes past
    // actual.
    ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string &e = expected[i];
        // A trailing "*" compares only the first e.size() - 1 characters. If actual[i] is shorter,
        // substr returns all of it and the comparison fails rather than throwing.
        if (!e.empty() && e.back() == '*') {
            EXPECT_EQ(actual[i].substr(0, e.size() - 1), e.substr(0, e.size() - 1)) << "line " << i;
        } else {
            EXPECT_EQ(actual[i], e) << "line " << i;
        }
    }
}

// One row of the pre-hook table: the host to simulate, the exit status, the recorded calls in
// order, and the messages logged from ccc.cpp.
struct GateCase {
    const char *name;
    Appliance host;
    // Status of "updater -k pre". A nonzero value also makes PreHookPass expect the hook's two
    // refusal lines carrying this number.
    int exitStatus;
    std::vector<std::string> calls;
    std::vector<std::string> cccLog;  // messages of the gate's unit, in order
};

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const GateCase &c, std::ostream *os) { *os << c.name; }

// Takes the appliance by value and returns the changed copy, so the helpers nest, as in
// With(Without(ClusterHost(...), ...), ...).
Appliance With(Appliance a, const std::string &path, const sandbox::File &file)
{
    a.files[path] = file;
    return a;
}

// Used for the guest tool as well as a preparation tool; only the exit status changes.
Appliance PrepareExits(Appliance a, const char *tool, int status)
{
    a.programs[tool].exitStatus = status;
    return a;
}

// Dropping a tool leaves no file at its path. The gate logs "Failed to exec ..., file not exist",
// and for the preparation tool the pass ends with status 57.
Appliance Without(Appliance a, const char *tool)
{
    a.programs.erase(tool);
    return a;
}

const std::string kPreparing = "CCC host upgrade preparing...";
const std::string kIncompatible = "New version HXR is INCOMPATIBLE";
const std::string kCompatible = "New version HXR is compatible with current cluster";
const std::string kShutdown = "Start to shutdown guests before upgrading";
const std::string kAlready = "Cluster is already under incompatible upgrading...";

// Without an override, the threshold lies between 7332-0 (incompatible) and 7333-0 (compatible);
// the override 8000:2 makes 8000-1 incompatible and 8000-2 compatible. A preparation result of 0
// gives status 0 and ends with the flag removal. Results 2, 3 and 5 give 56, 58 and 57, and a
// missing or killed tool gives 57, each with no further call.
std::vector<GateCase> GateCases()
{
    // Copied to std::string so the rows can list these paths among std::string calls and build
    // "Failed to exec " + packagePrepare.
    const std::string packagePrepare = kPackagePrepare;
    const std::string systemPrepare = kSystemPrepare;
    return {
        {"RunCccKeyMissing", ClusterHost("7332", "0", std::nullopt), 0, {}, {}},
        {"RunCccNo", ClusterHost("7332", "0", "no"), 0, {}, {}},
        {"RunCccYesAnyCase",
         ClusterHost("7333", "0", "YeS"),
         0,
         {kGuestShutdown, kFlagRemove},
         {kPreparing, kCompatible, kShutdown}},
        {"IncompatiblePrepared",
         ClusterHost("7332", "0"),
         0,
         {packagePrepare, kFlagRemove},
         {kPreparing, kIncompatible, "CCC upgrade prepare result[0]"}},
        {"IncompatiblePrepareSays2",
         PrepareExits(ClusterHost("7332", "0"), kPackagePrepare, 2),
         56,
         {packagePrepare},
         {kPreparing, kIncompatible, "CCC upgrade prepare result[2]"}},
        {"IncompatiblePrepareSays3",
         PrepareExits(ClusterHost("7332", "0"), kPackagePrepare, 3),
         58,
         {packagePrepare},
         {kPreparing, kIncompatible, "CCC upgrade prepare result[3]"}},
        {"IncompatiblePrepareSays5",
         PrepareExits(ClusterHost("7332", "0"), kPackagePrepare, 5),
         57,
         {packagePrepare},
         {kPreparing, kIncompatible, "CCC upgrade prepare result[5]"}},
        {"IncompatiblePrepareMissing",
         Without(ClusterHost("7332", "0"), kPackagePrepare),
         57,
         {},
         {kPreparing, kIncompatible, "Failed to exec " + packagePrepare + ", file not exist"}},
        {"IncompatiblePrepareKilled",
         With(Without(ClusterHost("7332", "0"), kPackagePrepare), kPackagePrepare,
              sandbox::File::executable("#!/bin/sh\nkill -KILL $$\n")),
         57,
         {},
         {kPreparing, kIncompatible, "CCC upgrade prepare failed"}},
        {"CompatibleShutsGuestsDown",
         ClusterHost("7333", "0"),
         0,
         {kGuestShutdown, kFlagRemove},
         {kPreparing, kCompatible, kShutdown}},
        {"CompatibleGuestToolFails",
         PrepareExits(ClusterHost("7333", "0"), kGuestTool, 1),
         0,
         {kGuestShutdown, kFlagRemove},
         {kPreparing, kCompatible, kShutdown}},
        {"CompatibleWithoutGuestTool",
         Without(ClusterHost("7333", "0"), kGuestTool),
         0,
         {kFlagRemove},
         {kPreparing, kCompatible, kShutdown,
          "Failed to exec /var/packages/Virtualization/target/bin/kavocccguest, file not exist"}},
        {"CompatibleWithoutAnyFinalTool",
         Without(Without(ClusterHost("7333", "0"), kGuestTool), kCccTool),
         0,
         {},
         {kPreparing, kCompatible, kShutdown,
          "Failed to exec /var/packages/Virtualization/target/bin/kavocccguest, file not exist"}},
        {"CompatibleWithoutSmallFix",
         ClusterHost("7333", std::nullopt),
         0,
         {kGuestShutdown, kFlagRemove},
         {"Get smallfixnumber fail[0x2000 file_get_key_value.cpp:*", kPreparing,
          "Get smallfixnumber fail[0x2000 file_get_key_value.cpp:*", kCompatible, kShutdown}},
        {"OverrideRaisesThreshold",
         With(ClusterHost("8000", "1"), kOverride, "vernum_compatible=\"8000\"\ncritnum_compatible=\"2\"\n"),
         0,
         {packagePrepare, kFlagRemove},
         {kPreparing, "use compatibility.record.overwrite.qc 8000:2", kIncompatible, "CCC upgrade prepare result[0]"}},
        {"OverrideMetOnSmallFix",
         With(ClusterHost("8000", "2"), kOverride, "vernum_compatible=\"8000\"\ncritnum_compatible=\"2\"\n"),
         0,
         {kGuestShutdown, kFlagRemove},
         {kPreparing, "use compatibility.record.overwrite.qc 8000:2", kCompatible, kShutdown}},
        {"OverrideWithoutCritnumUsesDefault",
         With(ClusterHost("7333", "0"), kOverride, "vernum_compatible=\"8000\"\n"),
         0,
         {kGuestShutdown, kFlagRemove},
         {kPreparing, kCompatible, kShutdown}},
        {"OverrideWithoutVernumUsesDefault",
         With(ClusterHost("7333", "0"), kOverride, "critnum_compatible=\"2\"\n"),
         0,
         {kGuestShutdown, kFlagRemove},
         {kPreparing, kCompatible, kShutdown}},
        {"ForcedIncompatible",
         With(ClusterHost("7333", "0"), kForce, ""),
         0,
         {packagePrepare, kFlagRemove},
         {kPreparing, kIncompatible, "CCC upgrade prepare result[0]"}},
        {"AlreadyIncompatibleRunsNothing",
         With(ClusterHost("7332", "0"), kIncompatibleMarker, ""),
         0,
         {},
         {kPreparing, kAlready}},
        {"MarkerMustBeARegularFile",
         [] {
             // The marker exists but as a directory, and the expected run is that of a plain
             // compatible host.
             Appliance a = ClusterHost("7333", "0");
             a.files[kIncompatibleMarker] = sandbox::File::directory();
             return a;
         }(),
         0,
         {kGuestShutdown, kFlagRemove},
         {kPreparing, kCompatible, kShutdown}},
        {"UnreadableBuildNumber",
         ClusterHost(std::nullopt, std::nullopt),
         57,
         {},
         {"Get buildnumber fail[0x0900 file_get_key_value.cpp:*", kPreparing,
          "Failed to get kavocccupdateprepare location"}},
        {"MissingBuildNumber",
         ClusterHost(std::nullopt, "0"),
         57,
         {},
         {"Get buildnumber fail[0x2000 file_get_key_value.cpp:*", kPreparing,
          "Failed to get kavocccupdateprepare location"}},
        {"UnreadableBuildNumberAlreadyIncompatible",
         With(ClusterHost(std::nullopt, std::nullopt), kIncompatibleMarker, ""),
         0,
         {},
         {"Get buildnumber fail[0x0900 file_get_key_value.cpp:*", kPreparing, kAlready}},
        {"Build7144UsesSystemTool",
         ClusterHost("7144", "0"),
         0,
         {systemPrepare, kFlagRemove},
         {kPreparing, kIncompatible, "CCC upgrade prepare result[0]"}},
        {"Build7145UsesPackageTool",
         ClusterHost("7145", "0"),
         0,
         {packagePrepare, kFlagRemove},
         {kPreparing, kIncompatible, "CCC upgrade prepare result[0]"}},
    };
}

class ClusterGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(ClusterGate, PreHookPass)
{
    const GateCase &c = GetParam();
    Sandbox box(c.host);
    // Each case builds its own Sandbox from its host, so calls and logs never carry over between
    // rows.
    const RunResult r = box.run({"-k", "pre"});
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(Calls(box), c.calls);
    // Only ccc.cpp's lines are compared here; updater_hook.cpp's are checked below, and other
    // sources go unchecked.
    ExpectMessages(Messages(r, "ccc.cpp"), c.cccLog);

    // A refusal stops the flow at the hard pre-hook, with the hook's own lines.
    std::vector<std::string> hookLog;
    const auto version = c.host.files.find("/etc.defaults/VERSION");
    // Mirrors the hook's own VERSION read. With no file, or a file without a buildnumber= key, the
    // hook logs this line whatever the gate's result.
    if (version == c.host.files.end() || version->second.contents.find("buildnumber=") == std::string::npos) {
        hookLog.push_back("Failed to get buildnum from /etc.defaults/VERSION");
    }
    // For IncompatiblePrepareSays2, for instance, the hook must log err=56.
    if (c.exitStatus != 0) {
        hookLog.push_back("failed to execute action: 0");
        hookLog.push_back("upgrade flow is interruptted by hard type pre-hook, err=" + std::to_string(c.exitStatus));
    }
    EXPECT_EQ(Messages(r, "updater_hook.cpp"), hookLog);
    // The pass writes no progress record.
    EXPECT_EQ(r.progress, "");
}

// One test per GateCases row, named by the CaseName generator.
INSTANTIATE_TEST_SUITE_P(Hosts, ClusterGate, ::testing::ValuesIn(GateCases()), CaseName());

// The package's tools are run only from a directory no user but root can
// change: with their directory given to another user, none of them runs.
// A compatible cluster still goes on (the guests are not shut down); an
// incompatible one is refused as when its preparation cannot be started.
TEST(ClusterGateTools, NotRunFromADirectoryOfAnotherUser)
{
    // By the default threshold, build 7333 is compatible and 7332 incompatible. Status 57 is what
    // the table gives when the preparation tool cannot be started.
    const struct {
        const char *name;
        const char *build;
        int exitStatus;
    } cases[] = {{"Compatible", "7333", 0}, {"Incompatible", "7332", 57}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box(ClusterHost(c.build, "0"));
        // hostPath gives the real path behind the sandbox path, so chown acts on the directory the
        // run will check.
        const std::string bin = box.hostPath("/var/packages/Virtualization/target/bin");
        // Hands the tool directory to uid and gid 65534, not root; the ASSERT stops the case if
        // chown is refused.
        ASSERT_EQ(chown(bin.c_str(), 65534, 65534), 0);
        const RunResult r = box.run({"-k", "pre"});
        EXPECT_EQ(r.exitStatus, c.exitStatus);
        EXPECT_EQ(Calls(box), std::vector<std::string>{});
        size_t refused = 0;
        for (const auto &line : r.syslog) {
            const std::string message(line.message());
            // Counts lines that give both the refused directory and the ownership reason. At least
            // one is required because more than one tool lookup may be refused.
            refused += message.starts_with("refuse directory /var/packages/Virtualization/target/bin: ") &&
                       message.find("bin is not owned by root") != std::string::npos;
        }
        EXPECT_GE(refused, 1u);
    }
}

// The shipped post-hooks are empty: the pass runs nothing, whatever the cluster.
TEST(HookPass, PostHooksDoNothing)
{
    // Under -k pre this host would end with status 56, since its preparation exits 2. The post
    // pass must still exit 0 and log nothing from either source.
    Sandbox box(PrepareExits(ClusterHost("7332", "0"), kPackagePrepare, 2));
    const RunResult r = box.run({"-k", "post"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(Calls(box), std::vector<std::string>{});
    EXPECT_EQ(Messages(r, "ccc.cpp"), std::vector<std::string>{});
    EXPECT_EQ(Messages(r, "updater_hook.cpp"), std::vector<std::string>{});
}

// pass is the -k argument, initrd whether the simulated system has /initrd, and hookPassRuns
// whether the hook's VERSION line must appear.
struct NetInstallCase {
    const char *name;
    const char *pass;
    bool initrd;
    bool hookPassRuns;
};

void PrintTo(const NetInstallCase &c, std::ostream *os) { *os << c.name; }

class HookPassMode : public ::testing::TestWithParam<NetInstallCase> {};

// A system without "/initrd" is being installed from the network: -k is
// ignored there. The hook pass shows itself by the line about the build it
// cannot read.
TEST_P(HookPassMode, RunsOnlyOnANormallyBootedSystem)
{
    // No VERSION and no runccc: if a hook pass runs it logs only the buildnum line, and the gate
    // does nothing, as in RunCccKeyMissing.
    Appliance host = ClusterHost(std::nullopt, "0", std::nullopt);
    host.initrd = GetParam().initrd;
    Sandbox box(host);
    const RunResult r = box.run({"-k", GetParam().pass});
    const std::vector<std::string> expected =
        GetParam().hookPassRuns ? std::vector<std::string>{"Failed to get buildnum from /etc.defaults/VERSION"}
                                : std::vector<std::string>{};
    EXPECT_EQ(Messages(r, "updater_hook.cpp"), expected);
    // The exit status is checked only when the hook pass runs; the network-install cases constrain
    // only the log.
    if (GetParam().hookPassRuns) {
        EXPECT_EQ(r.exitStatus, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, HookPassMode,
                         ::testing::Values(NetInstallCase{"PreNormalBoot", "pre", true, true},
                                           NetInstallCase{"PreNetInstall", "pre", false, false},
                                           NetInstallCase{"PostNormalBoot", "post", true, true},
                                           NetInstallCase{"PostNetInstall", "post", false, false}),
                         CaseName());

// ---- flag files in /tmp ----------------------------------------------------

// The two flag files steer the gate only when a program of root's made them: a
// regular file owned by root with a single name. What another user leaves
// there, or a link to a file of root's, is ignored with a logged line.
struct FlagCase {
    std::string name;
    const char *flag;
    // Plants the flag in the sandbox before the run; returns 0 on success, which the test asserts.
    std::function<int(Sandbox &)> plant;
    // Whether the gate must act on the flag. If not, it must log the ignore line and behave as if
    // the flag were absent.
    bool blHonoured;
};

void PrintTo(const FlagCase &c, std::ostream *os) { *os << c.name; }

// Threshold 8000:2. It is applied to a host at 8000-1, which is compatible by the default
// threshold, so an honoured override makes it incompatible.
constexpr const char kOverrideText[] = "vernum_compatible=\"8000\"\ncritnum_compatible=\"2\"\n";
// Root's own copy of the override, outside /tmp, for links and second names.
constexpr const char kRootOverride[] = "/srv/override.qc";

// Writes the flag through the sandbox as root; always returns 0.
int AsRoot(Sandbox &box, const std::string &path, const std::string &text)
{
    box.writeFile(path, sandbox::File(text));
    return 0;
}

// A second name of a file of root's (where hard links are not protected, any
// user can make one); on the same file system as the flag.
int SecondName(Sandbox &box, const char *flag)
{
    // Kept under /tmp so the hard link is on the flag's file system, since link() cannot cross
    // file systems.
    const std::string original = "/tmp/kept-by-root/override.qc";
    box.writeFile(original, sandbox::File(kOverrideText));
    // Returns 0 only if link() succeeded, so a failed plant stops the case at the test's ASSERT.
    return box.runFunction([&] { return link(original.c_str(), flag) == 0 ? 0 : 1; });
}

std::vector<FlagCase> FlagCases()
{
    std::vector<FlagCase> cases;
    // Six plantings for each of the two flags, twelve cases in all, named by flag then planting,
    // as ForceFifo or OverrideDirectory.
    for (const char *flag : {kForce, kOverride}) {
        const std::string prefix = flag == std::string(kForce) ? "Force" : "Override";
        // The force flag is planted empty; the override must carry the threshold keys.
        const std::string text = flag == std::string(kForce) ? "" : kOverrideText;
        // add captures the loop's locals by reference and runs at once. The planting lambdas
        // capture flag and text by value because they run later, inside the test.
        const auto add = [&](const char *what, std::function<int(Sandbox &)> plant, bool honoured) {
            cases.push_back({prefix + what, flag, std::move(plant), honoured});
        };
        add(
            "FileOfRoot", [flag, text](Sandbox &b) { return AsRoot(b, flag, text); }, true);
        add(
            "FileOfAnotherUser", [flag, text](Sandbox &b) { return b.plantAs(Planted::File, flag, text); }, false);
        add(
            "LinkToAFileOfRoot", [flag](Sandbox &b) { return b.plantAs(Planted::Link, flag, kRootOverride); }, false);
        add(
            "Fifo", [flag](Sandbox &b) { return b.plantAs(Planted::Fifo, flag); }, false);
        add(
            "Directory", [flag](Sandbox &b) { return b.plantAs(Planted::Directory, flag); }, false);
        add(
            "SecondNameOfAFileOfRoot", [flag](Sandbox &b) { return SecondName(b, flag); }, false);
    }
    return cases;
}

class FlagFile : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagFile, CountsOnlyWhenRootMadeIt)
{
    const FlagCase &c = GetParam();
    // Compatible by the default threshold; either flag makes it incompatible.
    const bool blForce = c.flag == std::string(kForce);
    // Both hosts are compatible by the default threshold: 7333-0 for the force flag and 8000-1 for
    // the override, which 8000:2 makes incompatible.
    Sandbox box(blForce ? ClusterHost("7333", "0") : ClusterHost("8000", "1"));
    // Root's override outside /tmp is the target of the link case. It is written in every case so
    // the final check applies to all.
    box.writeFile(kRootOverride, sandbox::File(kOverrideText));
    ASSERT_EQ(c.plant(box), 0);

    const RunResult r = box.run({"-k", "pre"});
    // The preparation tool exits 0, so the status is 0 whether or not the flag is honoured; only
    // the calls tell the two apart.
    EXPECT_EQ(r.exitStatus, 0);
    const std::string packagePrepare = kPackagePrepare;
    if (c.blHonoured) {
        EXPECT_EQ(Calls(box), (std::vector<std::string>{packagePrepare, kFlagRemove}));
    } else {
        EXPECT_EQ(Calls(box), (std::vector<std::string>{kGuestShutdown, kFlagRemove}));
        const auto messages = Messages(r, "ccc.cpp");
        // The ignore line names the flag's /tmp path.
        const std::string ignored = std::string("ignore ") + c.flag + ": not a file of root's";
        EXPECT_NE(std::find(messages.begin(), messages.end(), ignored), messages.end())
            << ::testing::PrintToString(messages);
    }
    // Neither honouring nor ignoring a link may change the file it points to.
    EXPECT_EQ(box.readFile(kRootOverride), kOverrideText);
}

INSTANTIATE_TEST_SUITE_P(Planted, FlagFile, ::testing::ValuesIn(FlagCases()), CaseName());

}  // namespace
