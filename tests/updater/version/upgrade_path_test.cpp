/*
 * Tests UPDTCheckUpgradePath, which decides whether the running system may install a patch: 0 lets
 * it through and leaves the code alone, -1 refuses with code 20 for an old release or enabled
 * unsupported packages, 10 for the build comparison and 13 when a major version is below two. Each
 * Check runs the call chrooted in the fixture's own ChrootRun tree and reads "ret code" back from
 * its output. A refusal for release or packages writes an extramsg line to the message file, and
 * only an accepted upgrade adds a timestamped line to the history log.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "checks/updater_upgrade_path.h"
#include "support/chroot_run.h"

// The rules read package markers under "/var/packages" and write the fixed
// message file and history log, so every case runs chrooted in its own tree.
namespace {

constexpr const char kMessageFile[] = "/tmp/update.message";
constexpr const char kHistoryLog[] = "/var/log/kavoupdate.log";
constexpr const char kNoticePrefix[] =
    "<span style=\"color:red\">The following installed packages are not supported in HXR 6.0. You must "
    "uninstall/disable the packages below before upgrading to HXR 6.0.</span><br><br>";

// version is major * 100 + minor % 100, so 4.3 gives 403 and 4.99 gives 499, the number logged as
// orgHXRVersion.
UPDT_SYS_INFO System(int major, int minor, int build, const char *productversion = "", int buildphase = 0)
{
    UPDT_SYS_INFO info{};
    info.major = major;
    info.minor = minor;
    info.version = major * 100 + minor % 100;
    info.buildnumber = build;
    info.buildphase = buildphase;
    std::snprintf(info.productversion, sizeof(info.productversion), "%s", productversion);
    return info;
}

// Every patch is minor 2, so version is major * 100 + 2, 602 by default.
UPDT_PATCH_INFO Patch(int build, int major = 6, const char *productversion = "6.2.1")
{
    UPDT_PATCH_INFO info{};
    info.major = major;
    info.minor = 2;
    info.version = major * 100 + 2;
    info.buildnumber = build;
    std::snprintf(info.productversion, sizeof(info.productversion), "%s", productversion);
    return info;
}

struct Outcome {
    int ret;
    int code;
    // The defaulted == compares ret and code together.
    bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &o, std::ostream *os) { *os << "{ret " << o.ret << ", code " << o.code << "}"; }

class UpgradePath : public ::testing::Test {
protected:
    // The history log is written under /var/log, which the chroot tree does not have otherwise.
    UpgradePath() { box.mkdirs("/var/log"); }

    // code starts at -99, so -99 in an Outcome means the function left it untouched; {-2, -2}
    // remains if the output cannot be parsed.
    Outcome Check(const UPDT_SYS_INFO &sys, const UPDT_PATCH_INFO &patch, int net = 0, int same = 0)
    {
        box.run([&](std::string &out) {
            int code = -99;
            const int ret = UPDTCheckUpgradePath(&sys, &patch, net, same, &code);
            out = std::to_string(ret) + " " + std::to_string(code);
            return 0;
        });
        Outcome o{-2, -2};
        std::sscanf(box.output().c_str(), "%d %d", &o.ret, &o.code);
        return o;
    }
    // An empty regular file named "enabled" in the package's directory marks it enabled.
    void EnablePackage(const std::string &dir) { box.write("/var/packages/" + dir + "/enabled", ""); }
    // "(none)" tells a missing message file apart from an empty one.
    std::string ExtraMsg() const { return box.exists(kMessageFile) ? box.read(kMessageFile) : "(none)"; }
    std::string History() const { return box.exists(kHistoryLog) ? box.read(kHistoryLog) : ""; }

    ChrootRun box;
};

// Each old release is refused with 20 and told the next stepping-stone: 4.99 still points at 5.0,
// and 5.2 build 5564 at 5.2-5565.
TEST_F(UpgradePath, OldReleasesAreToldWhichReleaseToInstallFirst)
{
    struct Case {
        int major, minor, build;
        const char *message;
    };
    const Case cases[] = {
        {2, 0, 1000, "Please upgrade to HXR 2.1 first."},      {2, 1, 1200, "Please upgrade to HXR 4.3 first."},
        {4, 2, 3211, "Please upgrade to HXR 4.3 first."},      {4, 3, 3827, "Please upgrade to HXR 5.0 first."},
        {4, 99, 4000, "Please upgrade to HXR 5.0 first."},     {5, 0, 4400, "Please upgrade to HXR 5.2-5565 first."},
        {5, 2, 5564, "Please upgrade to HXR 5.2-5565 first."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " build " + std::to_string(c.build));
        // Removing the file first makes the message read the one this case wrote.
        std::filesystem::remove(box.path(kMessageFile));
        EXPECT_EQ(Check(System(c.major, c.minor, c.build), Patch(23824)), (Outcome{-1, 20}));
        EXPECT_EQ(ExtraMsg(), std::string("extramsg=\"") + c.message + "\"\n");
        EXPECT_TRUE(box.logged("orgHXRVersion=" + std::to_string(c.major * 100 + c.minor)));
    }
    // Refusals by the old-release rule add nothing to the history.
    EXPECT_EQ(History(), "");
}

TEST_F(UpgradePath, Build5565PassesTheOldReleaseRule)
{
    // 5565 is the first 5.2 build this rule lets through.
    EXPECT_EQ(Check(System(5, 2, 5565), Patch(23824)), (Outcome{0, -99}));
    EXPECT_EQ(ExtraMsg(), "(none)");
}

// Only the extramsg line is replaced; other keys and their order are kept.
TEST_F(UpgradePath, OldReleaseMessageReplacesAnEarlierOne)
{
    box.write(kMessageFile, "extramsg=\"older\"\nother=\"kept\"\n");
    EXPECT_EQ(Check(System(4, 2, 3211), Patch(23824)), (Outcome{-1, 20}));
    EXPECT_EQ(ExtraMsg(), "extramsg=\"Please upgrade to HXR 4.3 first.\"\nother=\"kept\"\n");
}

TEST_F(UpgradePath, UnwritableMessageFileStillRefuses)
{
    // Without /tmp the message file cannot be written: the refusal stands and the failure is
    // logged.
    std::filesystem::remove_all(box.path("/tmp"));
    EXPECT_EQ(Check(System(4, 2, 3211), Patch(23824)), (Outcome{-1, 20}));
    EXPECT_TRUE(box.logged("Failed to VLIBCFileSetKeyValue[0x0900 file_set_key_value_fixed.cpp:"));
}

// Asterisk is enabled first yet named last: the order comes from the rule's own table, not from
// when markers appear.
TEST_F(UpgradePath, EnabledUnsupportedPackagesAreNamedInTableOrder)
{
    EnablePackage("Asterisk");
    EnablePackage("Zarafa");
    EXPECT_EQ(Check(System(6, 0, 7277), Patch(23824)), (Outcome{-1, 20}));
    EXPECT_EQ(ExtraMsg(), std::string("extramsg=\"") + kNoticePrefix + "Zarafa<br>Asterisk\"\n");
    EXPECT_EQ(History(), "");
}

// The names shown differ from the directory names: IDrive shows as iDrive, elephantdrive as
// ElephantDrive, XunleiYuanCheng as Xunlei, bittorrentsync as BitTorrentSync.
TEST_F(UpgradePath, EveryUnsupportedPackageIsNamed)
{
    for (const char *dir : {"Symform", "IDrive", "xCloud", "WonderBox", "elephantdrive", "XunleiYuanCheng", "Zarafa",
                            "bittorrentsync", "CloudFleet", "MinimServer", "LoadBalancer", "Asterisk"}) {
        EnablePackage(dir);
    }
    EXPECT_EQ(Check(System(5, 2, 5565), Patch(23824)), (Outcome{-1, 20}));
    EXPECT_EQ(ExtraMsg(), std::string("extramsg=\"") + kNoticePrefix +
                              "Symform<br>iDrive<br>xCloud<br>WonderBox<br>ElephantDrive<br>Xunlei<br>Zarafa<br>"
                              "BitTorrentSync<br>CloudFleet<br>MinimServer<br>LoadBalancer<br>Asterisk\"\n");
}

// 6.0 build 7278 passes with packages enabled, where build 7277 is refused.
TEST_F(UpgradePath, PackagesDoNotMatterFrom7278)
{
    EnablePackage("Zarafa");
    EnablePackage("Asterisk");
    EXPECT_EQ(Check(System(6, 0, 7278), Patch(23824)), (Outcome{0, -99}));
    EXPECT_EQ(ExtraMsg(), "(none)");
}

// A directory named "enabled", or a package directory without any marker, does not count as
// enabled.
TEST_F(UpgradePath, MarkerThatIsNotARegularFileDoesNotCount)
{
    box.mkdirs("/var/packages/Zarafa/enabled");
    box.mkdirs("/var/packages/IDrive");
    EXPECT_EQ(Check(System(6, 0, 7000), Patch(23824)), (Outcome{0, -99}));
    EXPECT_EQ(ExtraMsg(), "(none)");
}

// With net set, 6.0 build 100 passes despite Zarafa being enabled; only the build comparison still
// holds.
TEST_F(UpgradePath, NetworkInstallSkipsReleaseAndPackageRules)
{
    EnablePackage("Zarafa");
    EXPECT_EQ(Check(System(6, 0, 100), Patch(200), 1), (Outcome{0, -99}));
    // The build comparison still applies.
    EXPECT_EQ(Check(System(6, 0, 100), Patch(50), 1), (Outcome{-1, 10}));
    EXPECT_EQ(ExtraMsg(), "(none)");
}

// Equal builds are refused with 10 unless net or same is set, a newer system build is refused
// whatever the flags, and an older one passes.
TEST_F(UpgradePath, BuildComparison)
{
    struct Case {
        int sysBuild, patchBuild, net, same;
        Outcome want;
    };
    const Case cases[] = {
        {23824, 23824, 0, 0, {-1, 10}}, {23824, 23824, 1, 0, {0, -99}}, {23824, 23824, 0, 1, {0, -99}},
        {23824, 23824, 1, 1, {0, -99}}, {23825, 23824, 0, 0, {-1, 10}}, {23825, 23824, 1, 0, {-1, 10}},
        {23825, 23824, 0, 1, {-1, 10}}, {23825, 23824, 1, 1, {-1, 10}}, {23823, 23824, 0, 0, {0, -99}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sysBuild) + " -> " + std::to_string(c.patchBuild) + " net " +
                     std::to_string(c.net) + " same " + std::to_string(c.same));
        EXPECT_EQ(Check(System(6, 2, c.sysBuild), Patch(c.patchBuild), c.net, c.same), c.want);
        // Both builds are logged for every case, passed or refused.
        EXPECT_TRUE(box.logged("orgBuildNumber = " + std::to_string(c.sysBuild) +
                               ", newBuildNumber=" + std::to_string(c.patchBuild)));
    }
}

// A major below two on either side gives 13 before any other rule, even with net and same both
// set.
TEST_F(UpgradePath, MajorBelowTwoFailsBeforeAnyRule)
{
    // Each of these would otherwise be refused by the old-release rule with 20.
    EXPECT_EQ(Check(System(1, 0, 100), Patch(23824)), (Outcome{-1, 13}));
    EXPECT_EQ(Check(System(6, 0, 100), Patch(23824, 1)), (Outcome{-1, 13}));
    EXPECT_EQ(Check(System(0, 0, 100), Patch(23824), 1, 1), (Outcome{-1, 13}));
    EXPECT_EQ(ExtraMsg(), "(none)");
    EXPECT_TRUE(box.logged("orgMajorVersion=1, patch version: 6"));
}

TEST_F(UpgradePath, AcceptedUpgradeIsWrittenToTheHistory)
{
    // With an empty productversion the history shows major.minor.buildphase (6.2.3), otherwise the
    // productversion, each followed by the build number.
    ASSERT_EQ(Check(System(6, 2, 23739, "", 3), Patch(23824, 6, "6.2.1")), (Outcome{0, -99}));
    ASSERT_EQ(Check(System(6, 1, 15284, "6.1.7"), Patch(15290, 6, "6.1.7")), (Outcome{0, -99}));
    const std::string history = History();
    // regex_match covers the whole log: two lines in call order, each a timestamp, a tab and the
    // upgrade.
    EXPECT_TRUE(std::regex_match(
        history, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\tUpgrade from version 6\.2\.3\.23739 to version )"
                            R"(6\.2\.1\.23824\n)"
                            R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\tUpgrade from version 6\.1\.7\.15284 to version )"
                            R"(6\.1\.7\.15290\n)")))
        << history;
}

TEST_F(UpgradePath, RefusalsLeaveTheHistoryAlone)
{
    EXPECT_EQ(Check(System(6, 2, 23824), Patch(23824)), (Outcome{-1, 10}));
    EXPECT_EQ(History(), "");
}

// Runs unchrooted: a null system, patch or code pointer returns -1 without touching code.
TEST(UpgradePathArguments, MissingRecordLeavesTheCodeAlone)
{
    const UPDT_SYS_INFO sys = System(6, 2, 23739);
    const UPDT_PATCH_INFO patch = Patch(23824);
    int code = -99;
    EXPECT_EQ(UPDTCheckUpgradePath(nullptr, &patch, 0, 0, &code), -1);
    EXPECT_EQ(UPDTCheckUpgradePath(&sys, nullptr, 0, 0, &code), -1);
    EXPECT_EQ(UPDTCheckUpgradePath(&sys, &patch, 0, 0, nullptr), -1);
    EXPECT_EQ(code, -99);
}

}  // namespace
