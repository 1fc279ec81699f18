// The recover-patch check (updater -a ROOT), the check of the version on the
// disks (updater -d DIR) and the network-install script, end to end: the
// real updater in the sandbox verifies real files against their manifest and
// mounts the disks' real system partition at "/tmpRoot", which it always
// leaves unmounted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kavo/system.h"
#include "sandbox.h"
#include "sandbox/boot_probe.h"
#include "support/case_name.h"

namespace {

using sandbox::Appliance;
using sandbox::RunResult;
using sandbox::Sandbox;

constexpr const char *kUnique = "kavo_x86_64_hxr1200";
constexpr const char *kNcqScript = "/usr/kavo/etc/rc.d/J30DisableNCQ.sh";

bool Logged(const RunResult &r, const std::string &message)
{
    for (const auto &line : r.syslog) {
        if (line.message() == message) return true;
    }
    return false;
}

std::string Lines(const RunResult &r)
{
    std::string text;
    for (const auto &line : r.syslog) text += "  " + line.text + "\n";
    return text;
}

// An appliance without boot partitions; the rest as the sample.
Appliance Base()
{
    Appliance a = sandbox::SampleAppliance();
    a.boot1.reset();
    a.boot2.reset();
    a.systemPartition.reset();
    return a;
}

// ---- the recover patch -----------------------------------------------------

enum class Damage { None, ChangedFile, NoManifest };

struct RecoverCase {
    const char *name;
    std::string root;      // where the recover patch is kept
    std::string argument;  // what -a is given
    Damage damage;
    int exitStatus;
    std::string failedDir;  // the directory of the failure line; "" when none
};

void PrintTo(const RecoverCase &c, std::ostream *os) { *os << c.name; }

class RecoverPatch : public ::testing::TestWithParam<RecoverCase> {};

TEST_P(RecoverPatch, VerifiesAgainstItsManifest)
{
    const RecoverCase &c = GetParam();
    Appliance a = Base();
    const std::string dir = c.root + "/.kavo/patch";
    a.files[dir + "/zImage"] = std::string(20000, 'k');
    a.files[dir + "/rd.gz"] = std::string(9000, 'r');
    a.files[dir + "/VERSION"] = "buildnumber=\"43200\"\n";
    Sandbox sb(a, sandbox::SamplePatch());
    ASSERT_EQ(sb.runFunction([&] {
        const char *names[] = {"zImage", "rd.gz", "VERSION"};
        return KAVOChecksumManifestWrite(dir.c_str(), names, 3, 1, nullptr) == 0 ? 0 : 1;
    }),
              0);
    if (c.damage == Damage::ChangedFile) {
        // Same size, one byte changed: only the checksum tells.
        std::string kernel = sb.readFile(dir + "/zImage");
        kernel[12345] = 'x';
        sb.writeFile(dir + "/zImage", sandbox::File(kernel));
    } else if (c.damage == Damage::NoManifest) {
        ASSERT_EQ(unlink(sb.hostPath(dir + "/checksum.kavo").c_str()), 0);
    }

    const RunResult r = sb.run({"-a", c.argument});
    EXPECT_EQ(r.exitStatus, c.exitStatus) << Lines(r);
    const bool failed = !c.failedDir.empty();
    EXPECT_EQ(Logged(r, "fail to verify recover patch at " + c.failedDir), failed) << Lines(r);
    // A check writes nothing but the start records.
    EXPECT_EQ(r.progress, "");
    EXPECT_FALSE(sb.exists("/tmp/update.message"));
}

constexpr char kRoot31[] = "/volume1/recover-root-of-31-chr";
static_assert(sizeof(kRoot31) - 1 == 31);

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoverPatch,
    ::testing::Values(
        RecoverCase{"IntactCopy", "/tmpRoot", "/tmpRoot", Damage::None, 0, ""},
        RecoverCase{"ChangedFile", "/tmpRoot", "/tmpRoot", Damage::ChangedFile, 255, "/tmpRoot/.kavo/patch"},
        RecoverCase{"NoManifest", "/tmpRoot", "/tmpRoot", Damage::NoManifest, 255, "/tmpRoot/.kavo/patch"},
        RecoverCase{"NoRecoverPatchAtThatRoot", "/tmpRoot", "/volume1", Damage::None, 255, "/volume1/.kavo/patch"},
        // Only the first 31 characters of the root are used.
        RecoverCase{"RootCutAt31Characters", kRoot31, std::string(kRoot31) + "-and-more", Damage::None, 0, ""}),
    CaseName());

// ---- the version on the disks ----------------------------------------------

std::string SystemVersion(int build)
{
    return "majorversion=\"7\"\nminorversion=\"1\"\nproductversion=\"7.1\"\nbuildphase=\"GM\"\nbuildnumber=\"" +
           std::to_string(build) + "\"\n";
}

sandbox::Partition InstalledSystem(int build)
{
    sandbox::Partition p;
    p.sizeKiB = 8192;
    p.files["etc.defaults/VERSION"] = SystemVersion(build);
    p.files["etc.defaults/kavoinfo.conf"] = std::string("unique=\"") + kUnique + "\"\n";
    return p;
}

sandbox::Partition BlankDisk()
{
    sandbox::Partition p;
    p.sizeKiB = 8192;
    return p;
}

sandbox::Partition Garbage()
{
    sandbox::Partition p;
    p.sizeKiB = 8192;
    p.raw = std::string(64 * 1024, '\xa5');
    return p;
}

struct DiskCase {
    const char *name;
    std::optional<sandbox::Partition> systemPartition;  // nullopt: no device node
    bool patchVersion;
    int exitStatus;
    std::vector<std::string> lines;  // messages that must have been logged
};

void PrintTo(const DiskCase &c, std::ostream *os) { *os << c.name; }

class DiskVersion : public ::testing::TestWithParam<DiskCase> {};

// The sample patch is build 43200.
TEST_P(DiskVersion, DecidesWhetherThePatchMayGoOverTheDisks)
{
    const DiskCase &c = GetParam();
    Appliance a = Base();
    a.initrd = false;
    a.systemPartition = c.systemPartition;
    sandbox::Patch p = sandbox::SamplePatch();
    if (!c.patchVersion) p.files.erase("VERSION");
    Sandbox sb(a, p);
    const RunResult r = sb.run({"-d", p.dir});
    EXPECT_EQ(r.exitStatus, c.exitStatus) << Lines(r);
    for (const std::string &line : c.lines) EXPECT_TRUE(Logged(r, line)) << line << "\n" << Lines(r);
    EXPECT_FALSE(boot_probe::IsMounted(sb, "/tmpRoot"));
    EXPECT_EQ(r.progress, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskVersion,
    ::testing::Values(
        DiskCase{"BlankDisk", BlankDisk(), true, 0, {}},
        DiskCase{"BlankDiskAcceptsEvenAMissingPatchVersion", BlankDisk(), false, 0, {}},
        DiskCase{"OlderSystem", InstalledSystem(42661), true, 0, {}},
        DiskCase{"SameBuild", InstalledSystem(43200), true, 0, {}},
        DiskCase{"OlderPatch", InstalledSystem(43201), true, 10, {"orgBuildNumber = 43201, newBuildNumber=43200"}},
        DiskCase{"NoPatchVersion", InstalledSystem(42661), false, 7, {}},
        DiskCase{"NoFileSystem", Garbage(), true, 5, {"fail to mount root partition at /tmpRoot"}},
        DiskCase{"NoDeviceNode", std::nullopt, true, 5, {"fail to mount root partition at /tmpRoot"}}),
    CaseName());

TEST(DiskVersionMode, NormallyBootedSystemMountsNothing)
{
    Appliance a = Base();
    a.systemPartition = InstalledSystem(42661);
    Sandbox sb(a, sandbox::SamplePatch());
    const RunResult r = sb.run({"-d", sb.patchDir()});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_TRUE(Logged(r, "Bad parameters: is network install: 0")) << Lines(r);
    // The mount point is made right before a mount; it never was.
    EXPECT_FALSE(sb.exists("/tmpRoot"));
}

// ---- the network-install script --------------------------------------------

struct ScriptCase {
    const char *name;
    bool initrd;
    std::optional<int> scriptStatus;  // nullopt: no script
    bool ran;
    bool doneLogged;
};

void PrintTo(const ScriptCase &c, std::ostream *os) { *os << c.name; }

class NetInstallScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(NetInstallScript, RunsOnlyInANetworkInstallation)
{
    const ScriptCase &c = GetParam();
    Appliance a = Base();
    a.initrd = c.initrd;
    a.systemPartition = BlankDisk();
    if (c.scriptStatus) a.programs[kNcqScript] = sandbox::Program{*c.scriptStatus, ""};
    Sandbox sb(a, sandbox::SamplePatch());
    const RunResult r = sb.run({"-d", sb.patchDir()});

    size_t calls = 0;
    for (const sandbox::Call &call : sb.calls()) {
        if (call.program != kNcqScript) continue;
        ++calls;
        EXPECT_TRUE(call.args.empty());
    }
    EXPECT_EQ(calls, c.ran ? 1u : 0u);
    EXPECT_EQ(Logged(r, "Disable NCQ done"), c.doneLogged) << Lines(r);
    // Whatever the script did, the selected mode runs.
    EXPECT_EQ(r.exitStatus, c.initrd ? 255 : 0) << Lines(r);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetInstallScript,
                         ::testing::Values(ScriptCase{"Succeeds", false, 0, true, true},
                                           ScriptCase{"FailsSilently", false, 3, true, false},
                                           ScriptCase{"Absent", false, std::nullopt, false, false},
                                           ScriptCase{"NormalBootNeverRunsIt", true, 0, false, false}),
                         CaseName());

}  // namespace
