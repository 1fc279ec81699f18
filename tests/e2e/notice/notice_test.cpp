// The incompatible-package notice (updater -p) end to end: the real updater in
// the sandbox reads the patch's localized texts, the installed version, the
// package markers and the volumes, and leaves its answer in
// "/tmp/customized_reason" and its exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"
#include "support/case_name.h"
#include "support/planted_path.h"

namespace {

using sandbox::Appliance;
using sandbox::RunResult;
using sandbox::Sandbox;

// Each run first leaves a stale answer here unless prepare says otherwise, so a test can tell a
// rewritten file from an untouched or removed one.
constexpr const char *kReasonFile = "/tmp/customized_reason";

// The localized texts of the patch; each distinct, so the reason shows which were used.
const std::map<std::string, std::string> kTexts = {
    {"not_enough_version", "Please update to %s before this release."},
    {"incompatible_desc", "<p>These packages will stop working:</p>"},
    {"never_support_desc", "<p>These packages were never supported:</p>"},
    {"full_volume_desc", "<p>There is not enough room on the volume.</p>"},
    {"confirm_continue", "Do you want to continue?"},
};

// One key="value" line per entry, in the map's key order and with no escaping, e.g. {"a", "b"}
// gives a="b" and a newline.
std::string StringsFile(const std::map<std::string, std::string> &texts)
{
    std::string text;
    for (const auto &[key, value] : texts) text += key + "=\"" + value + "\"\n";
    return text;
}

// The exact markup the updater puts around each listed package, style attribute included, since
// answers are compared whole.
std::string Item(const std::string &name) { return "<li style=\"list-style-position: inside;\">" + name + "</li>"; }

// The system and patch one run is built from; the defaults, version 7.1 build 42661 with English
// texts and no packages, lead to no notice.
struct Given {
    int major = 7, minor = 1;
    int build = 42661;
    // Each name becomes /var/packages/<name>/enabled, while a disabled one gets only an INFO file
    // there, which the updater does not list.
    std::vector<std::string> enabled;                                  // directory names under /var/packages
    std::vector<std::string> disabled;                                 // packages installed but not enabled
    std::optional<std::map<std::string, std::string>> texts = kTexts;  // nullopt: no strings file
    std::string lang = "enu";
    std::vector<sandbox::Volume> volumes;  // replace the sample's /volume1 when not empty
    // Written into the patch VERSION's packageextractsize and weighed against the room on the
    // volumes.
    long long package = 4096;
    // false removes the patch VERSION file, which makes the soft checks fail.
    bool patchVersion = true;
    // false models a network installation, where -p writes no answer.
    bool initrd = true;
    // Run in place of leaving an earlier run's reason file, before the job.
    std::function<void(Sandbox &)> prepare;
};

class Notice : public ::testing::Test {
protected:
    RunResult Run(const Given &g, std::vector<std::string> args = {"-p"})
    {
        // Every run builds a fresh appliance and patch, so no state crosses from one Run to the
        // next.
        Appliance a = sandbox::SampleAppliance();
        a.boot1.reset();
        a.boot2.reset();
        a.systemPartition.reset();
        // For the defaults this writes majorversion="7", minorversion="1", buildphase="GM" and
        // buildnumber="42661", one per line.
        a.files["/etc.defaults/VERSION"] = "majorversion=\"" + std::to_string(g.major) + "\"\nminorversion=\"" +
                                           std::to_string(g.minor) + "\"\nbuildphase=\"GM\"\nbuildnumber=\"" +
                                           std::to_string(g.build) + "\"\n";
        for (const std::string &name : g.enabled) a.files["/var/packages/" + name + "/enabled"] = "";
        for (const std::string &name : g.disabled) a.files["/var/packages/" + name + "/INFO"] = "";
        if (!g.volumes.empty()) a.volumes = g.volumes;
        a.initrd = g.initrd;

        sandbox::Patch p = sandbox::SamplePatch();
        // The patch lies on /volume1, so its files take room there and the missing-strings log
        // names this directory.
        p.dir = "/volume1/@autoupdate";
        if (g.patchVersion) {
            std::string version = p.files["VERSION"].contents;
            // Only the packageextractsize value changes; the rest of the sample's VERSION stays as
            // it is.
            version = std::regex_replace(version, std::regex("packageextractsize=\"[0-9]+\""),
                                         "packageextractsize=\"" + std::to_string(g.package) + "\"");
            p.files["VERSION"] = version;
        } else {
            p.files.erase("VERSION");
        }
        // The language in the path must match the -l option, or enu when none is given.
        if (g.texts) p.files["texts/" + g.lang + "/strings"] = StringsFile(*g.texts);
        // emplace destroys any previous sandbox first; sb_ is empty until Run, so ReasonFile may
        // only be called after it.
        sb_.emplace(a, p);
        if (g.prepare) {
            g.prepare(*sb_);
        } else {
            // A reason left by an earlier run.
            sb_->writeFile(kReasonFile, sandbox::File("can_continue=no\nreason=stale\n"));
        }
        return sb_->run(args);
    }

    // nullopt means the file is gone, which differs from an empty answer.
    std::optional<std::string> ReasonFile() const
    {
        if (!sb_->exists(kReasonFile)) return std::nullopt;
        return sb_->readFile(kReasonFile);
    }

    // The whole message must match; a line that merely contains it does not count.
    static bool Logged(const RunResult &r, const std::string &message)
    {
        for (const auto &line : r.syslog) {
            if (line.message() == message) return true;
        }
        return false;
    }

    // Every syslog line, indented, for the failure output of an expectation.
    static std::string Lines(const RunResult &r)
    {
        std::string text;
        for (const auto &line : r.syslog) text += "  " + line.text + "\n";
        return text;
    }

    std::optional<Sandbox> sb_;
};

// Answer("yes", "") gives "can_continue=yes\nreason=\n", the answer when nothing is reported.
std::string Answer(const std::string &canContinue, const std::string &reason)
{
    return "can_continue=" + canContinue + "\nreason=" + reason + "\n";
}

// ---- a system too old for the patch ----------------------------------------

struct TooOldCase {
    const char *name;
    int major, minor;
    const char *label;
};

// Lets gtest print a case by its name.
void PrintTo(const TooOldCase &c, std::ostream *os) { *os << c.name; }

class TooOld : public Notice, public ::testing::WithParamInterface<TooOldCase> {};

// The user may not go on; packages and volumes are not looked at.
TEST_P(TooOld, IsRefusedWithTheReleaseToInstallFirst)
{
    const TooOldCase &c = GetParam();
    // The setup would trip the soft checks (listed packages, a default volume and a 1 GiB
    // package), so a plain refusal shows they were skipped.
    Given g;
    g.major = c.major;
    g.minor = c.minor;
    g.build = 5564;
    g.enabled = {"Asterisk", "Symform"};
    g.volumes = {sandbox::Volume{}};
    g.package = 1 << 30;
    const RunResult r = Run(g);
    EXPECT_EQ(r.exitStatus, 62);
    EXPECT_EQ(ReasonFile(), Answer("no", std::string("Please update to ") + c.label + " before this release."));
    // The logged version is major times 100 plus minor, e.g. 4.3 gives 403.
    EXPECT_TRUE(Logged(r, "orgHXRVersion=" + std::to_string(c.major * 100 + c.minor))) << Lines(r);
    EXPECT_TRUE(Logged(r, "Version not enough")) << Lines(r);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, TooOld,
    ::testing::Values(TooOldCase{"Version200", 2, 0, "HXR 2.1"}, TooOldCase{"Version201", 2, 1, "HXR 4.3"},
                      TooOldCase{"Version402", 4, 2, "HXR 4.3"}, TooOldCase{"Version403", 4, 3, "HXR 5.0"},
                      TooOldCase{"Version499", 4, 99, "HXR 5.0"}, TooOldCase{"Version502", 5, 2, "HXR 5.2-5565"}),
    CaseName());

// ---- the soft checks -------------------------------------------------------

struct SoftCase {
    const char *name;
    Given given;
    int exitStatus;
    std::string reason;
};

void PrintTo(const SoftCase &c, std::ostream *os) { *os << c.name; }

class SoftChecks : public Notice, public ::testing::WithParamInterface<SoftCase> {};

TEST_P(SoftChecks, LetTheUserDecide)
{
    const SoftCase &c = GetParam();
    const RunResult r = Run(c.given);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << Lines(r);
    EXPECT_EQ(ReasonFile(), Answer("yes", c.reason));
    // The notice is logged exactly when the updater exits 62, which every case with something to
    // report does; with nothing to report it exits 0 and still answers yes with an empty reason.
    EXPECT_EQ(Logged(r, "Inform user or block update flow"), c.exitStatus == 62) << Lines(r);
}

Given With(std::function<void(Given &)> change)
{
    Given g;
    // Build 5565 keeps a 7.1 system from being refused, while 5564 is refused whenever a refusal
    // text exists (compare TooOldWithoutRefusalText).
    g.build = 5565;
    change(g);
    return g;
}

sandbox::Volume VolumeOf(const std::string &mountPoint, std::size_t sizeKiB)
{
    sandbox::Volume v;
    v.mountPoint = mountPoint;
    // Sizes are in KiB: 16384 is 16 MiB.
    v.sizeKiB = sizeKiB;
    return v;
}

// Expected reasons are assembled from the same texts the strings file carries, so a change to
// kTexts carries through to them.
const std::string kIncompatible = kTexts.at("incompatible_desc");
const std::string kNeverSupported = kTexts.at("never_support_desc");
const std::string kFullVolume = kTexts.at("full_volume_desc");
const std::string kConfirm = kTexts.at("confirm_continue");

// Each package section ends in <br>, the full-volume text stands without one, and "<br>" plus the
// confirm text close the answer; e.g. packages and a full volume give incompatible, item, <br>,
// full volume, <br>, confirm.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoftChecks,
    ::testing::Values(SoftCase{"NothingToReport", With([](Given &) {}), 0, ""},
                      // Installed but not enabled, or under another directory name: not listed.
                      SoftCase{"DisabledOrOtherNamesAreNotListed", With([](Given &g) {
                                   g.disabled = {"Asterisk"};
                                   // Disabled packages are not listed, nor directory names the
                                   // updater does not know, even one that differs from a listed
                                   // name only in case.
                                   g.enabled = {"MinimServer", "asterisk"};
                               }),
                               0, ""},
                      SoftCase{"OnlyAsterisk", With([](Given &g) { g.enabled = {"Asterisk"}; }), 62,
                               kNeverSupported + Item("Asterisk") + "<br>" + "<br>" + kConfirm},
                      SoftCase{"BothListsInTableOrder", With([](Given &g) {
                                   // The answer follows the updater's own order and spelling, not
                                   // the order created here, and a lowercase directory name is
                                   // shown in the updater's capitalization.
                                   g.enabled = {"LoadBalancer", "MinumServer", "Asterisk", "elephantdrive", "Symform"};
                               }),
                               62,
                               kIncompatible + Item("Symform") + Item("ElephantDrive") + Item("MinumServer") + "<br>" +
                                   kNeverSupported + Item("Asterisk") + Item("LoadBalancer") + "<br>" + "<br>" +
                                   kConfirm},
                      SoftCase{"FullVolume", With([](Given &g) {
                                   g.volumes = {VolumeOf("/volume1", 16384)};  // also holds the patch's updater
                                   g.package = 8192;
                               }),
                               62, kFullVolume + "<br>" + kConfirm},
                      SoftCase{"PackagesAndFullVolume", With([](Given &g) {
                                   g.enabled = {"IDrive"};
                                   g.volumes = {VolumeOf("/volume1", 16384)};  // also holds the patch's updater
                                   g.package = 8192;
                               }),
                               62, kIncompatible + Item("iDrive") + "<br>" + kFullVolume + "<br>" + kConfirm},
                      SoftCase{"OnlyAUsbShareCountsAsRoom", With([](Given &g) {
                                   // A usbshare mount is the only volume here, and no full-volume
                                   // notice follows even for a 1 GiB package.
                                   g.volumes = {VolumeOf("/volumeUSB1/usbshare", 8192)};
                                   g.package = 1 << 30;
                               }),
                               0, ""},
                      // A text that cannot be read leaves its part empty; the rest stays.
                      SoftCase{"TextOver511CharactersCountsAsMissing", With([](Given &g) {
                                   // 512 characters fail the read, leaving the answer to end in
                                   // "<br><br>" with no confirm text; 511, in the next case, are
                                   // read whole.
                                   g.enabled = {"Zarafa"};
                                   (*g.texts)["confirm_continue"] = std::string(512, 'c');
                               }),
                               62, kIncompatible + Item("Zarafa") + "<br>" + "<br>"},
                      SoftCase{"TextOf511CharactersIsRead", With([](Given &g) {
                                   g.enabled = {"Zarafa"};
                                   (*g.texts)["confirm_continue"] = std::string(511, 'c');
                               }),
                               62, kIncompatible + Item("Zarafa") + "<br>" + "<br>" + std::string(511, 'c')},
                      // Without a refusal text a too-old system gets the soft checks.
                      SoftCase{"TooOldWithoutRefusalText", With([](Given &g) {
                                   // Build 5564 would be refused, but with not_enough_version gone
                                   // the run falls through to the soft checks.
                                   g.build = 5564;
                                   g.texts->erase("not_enough_version");
                                   g.enabled = {"xCloud"};
                               }),
                               62, kIncompatible + Item("xCloud") + "<br>" + "<br>" + kConfirm}),
    CaseName());

TEST_F(Notice, LanguageOptionChoosesTheTexts)
{
    Given g = With([](Given &given) { given.enabled = {"Asterisk"}; });
    // -l deu picks texts/deu/strings; that file needs only the two texts this case uses.
    g.lang = "deu";
    g.texts = std::map<std::string, std::string>{{"never_support_desc", "Nie unterstuetzt:"},
                                                 {"confirm_continue", "Fortfahren?"}};
    const RunResult r = Run(g, {"-l", "deu", "-p"});
    EXPECT_EQ(r.exitStatus, 62);
    EXPECT_EQ(ReasonFile(), Answer("yes", "Nie unterstuetzt:" + Item("Asterisk") + "<br><br>Fortfahren?"));
}

// ---- failures --------------------------------------------------------------

TEST_F(Notice, MissingStringsFileEndsBeforeAnythingIsWritten)
{
    Given g;
    g.texts.reset();
    // Without a strings file the run exits 62, removes the stale answer and logs the strings path
    // followed by a four-digit hexadecimal code.
    const RunResult r = Run(g);
    EXPECT_EQ(r.exitStatus, 62);
    EXPECT_EQ(ReasonFile(), std::nullopt);  // the old answer is gone too
    bool logged = false;
    for (const auto &line : r.syslog) {
        logged |= std::regex_search(
            line.text, std::regex(R"(Failed to get strings! /volume1/@autoupdate/texts/enu/strings\[0x[0-9A-F]{4} )"));
    }
    EXPECT_TRUE(logged) << Lines(r);
}

TEST_F(Notice, UnreadablePatchVersionFailsTheSoftChecks)
{
    Given g = With([](Given &given) { given.patchVersion = false; });
    // Without the patch VERSION the soft checks fail with errorNum 7, and the answer file is
    // removed rather than rewritten.
    const RunResult r = Run(g);
    EXPECT_EQ(r.exitStatus, 62);
    EXPECT_TRUE(Logged(r, "Failed to get patch info, errorNum = 7")) << Lines(r);
    EXPECT_TRUE(Logged(r, "soft check failed")) << Lines(r);
    EXPECT_EQ(ReasonFile(), std::nullopt);
}

TEST_F(Notice, UnreadableSystemVersion)
{
    Given g;
    // Build 0 makes the system version unreadable, logged as errorNum 6, and the stale answer is
    // removed.
    g.build = 0;
    const RunResult r = Run(g);
    EXPECT_EQ(r.exitStatus, 62);
    EXPECT_TRUE(Logged(r, "Failed to get system info, errorNum = 6")) << Lines(r);
    EXPECT_TRUE(Logged(r, "Failed to parse version to update")) << Lines(r);
    EXPECT_EQ(ReasonFile(), std::nullopt);
}

// A network installation ignores -p: no answer is written.
TEST_F(Notice, NotGivenInANetworkInstallation)
{
    Given g = With([](Given &given) { given.enabled = {"Asterisk"}; });
    g.initrd = false;
    // The stale answer survives untouched and no notice is logged.
    const RunResult r = Run(g);
    EXPECT_EQ(ReasonFile(), "can_continue=no\nreason=stale\n");
    EXPECT_FALSE(Logged(r, "Inform user or block update flow")) << Lines(r);
}

// ---- what another user left at the reason file ---------------------------

struct PlantedCase {
    const char *name;
    Planted kind;
    const char *arg;
};

void PrintTo(const PlantedCase &c, std::ostream *os) { *os << c.name; }

class PlantedReason : public Notice, public ::testing::WithParamInterface<PlantedCase> {};

// Whatever another user left at the reason file is moved aside whole (theirs
// to keep, never deleted, followed or written into), and the job writes its
// answer into a file of root's made fresh.
TEST_P(PlantedReason, IsMovedAsideAndTheAnswerWritten)
{
    const PlantedCase &c = GetParam();
    // Filled before the run so the moved entry can be matched to the planted one by inode.
    struct stat planted {};
    Given g;
    g.prepare = [&](Sandbox &sb) {
        // A file the job must not write through when the planted entry is a link to it.
        sb.writeFile("/srv/owned.txt", sandbox::File("precious\n"));
        ASSERT_EQ(sb.plantAs(c.kind, kReasonFile, c.arg), 0);
        ASSERT_EQ(lstat(sb.hostPath(kReasonFile).c_str(), &planted), 0);
    };
    const RunResult r = Run(g);
    EXPECT_EQ(r.exitStatus, 0) << Lines(r);
    EXPECT_EQ(sb_->readFile("/srv/owned.txt"), "precious\n");
    // A dangling link must not be followed to create its target.
    EXPECT_FALSE(sb_->exists("/srv/made-through-a-link"));
    EXPECT_EQ(ReasonFile(), Answer("yes", ""));
    struct stat st;
    ASSERT_EQ(lstat(sb_->hostPath(kReasonFile).c_str(), &st), 0);
    // The fresh answer must be a regular file owned by root with mode 0644 exactly; the mode is
    // printed in octal on failure.
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0644) << std::oct << st.st_mode;

    const std::string aside = MovedAsidePath(sb_->hostPath(kReasonFile));
    // An empty path means the planted entry was not found moved aside.
    ASSERT_FALSE(aside.empty()) << Lines(r);
    struct stat moved;
    ASSERT_EQ(lstat(aside.c_str(), &moved), 0);
    // The same inode shows the entry was renamed, not copied or recreated, and it keeps the other
    // user's uid.
    EXPECT_EQ(moved.st_ino, planted.st_ino);
    EXPECT_EQ(moved.st_uid, 65534u);
    // Only a planted regular file has contents to compare.
    if (c.kind == Planted::File) {
        std::ifstream in(aside);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedReason,
                         ::testing::Values(PlantedCase{"LinkToAFileOfTheTest", Planted::Link, "/srv/owned.txt"},
                                           PlantedCase{"DanglingLink", Planted::Link, "/srv/made-through-a-link"},
                                           PlantedCase{"Fifo", Planted::Fifo, ""},
                                           PlantedCase{"FileOfAnotherUser", Planted::File, "theirs\n"},
                                           PlantedCase{"Directory", Planted::Directory, ""},
                                           PlantedCase{"DirectoryWithAFile", Planted::FullDirectory, ""}),
                         CaseName());

}  // namespace
