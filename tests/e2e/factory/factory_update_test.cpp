// The factory partition job (updater -f DIR) end to end: the real updater in
// the sandbox decides whether the boot loader must be replaced, installs it
// with its manifest line and version record on the real factory partition,
// verifies it, and retries. After every run the boot lock is free, nothing is
// mounted and the install count is balanced.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "kavo/boot.h"
#include "kavo/system.h"
#include "sandbox.h"
#include "sandbox/boot_probe.h"
#include "support/case_name.h"
#include "support/planted_path.h"

namespace {

using boot_probe::CountMatching;
using boot_probe::InstallCount;
using boot_probe::LinesMatching;

// Each loader has its own fill byte and length, so a file read back from the partition shows which
// one was installed; Installed::OldModel expects kOldModelLoader's bytes under the name stage2.
const std::string kStage2(6000, 'S');
const std::string kOldModelLoader(5000, 'O');
const std::string kEfiLoader(7000, 'E');

// Both the fixtures and the checks use this text, which must match the partition's GRUB_VER byte
// for byte; for example, GrubVer("4") yields GRUB_VERSION="4" followed by a newline.
std::string GrubVer(const std::string &version) { return "GRUB_VERSION=\"" + version + "\"\n"; }

// What differs between the cases; the rest is a legacy HXR1200.
struct Given {
    // The default sits at the legacy threshold: LegacyBuildBelowThreshold (5598) installs stage2
    // and LegacyBuildAtThreshold (5599) does not, so a case that wants an install either lowers
    // this or raises the patch version.
    int build = 5599;
    // When this is reset, the run logs "Failed to get HW version", exits 0 and never takes the
    // boot lock.
    std::optional<std::string> hwVersion = "HXR1200-j\n";
    std::optional<std::string> productName = "HXR1200\n";
    std::optional<std::string> installedVersion = "3";  // GRUB_VER on the partition; nullopt: none
    std::optional<std::string> patchVersion = "3";      // GRUB_VER in the patch; nullopt: none
    // When false, VERSION has no buildnumber line and the run skips the update, logging "Failed to
    // get build number".
    bool buildNumberKnown = true;
    bool loaderInPatch = true;  // "stage2" shipped in the patch (it is in the manifest either way)
    bool loaderInManifest = true;
    bool staleManifest = false;  // the boot-loader files change after the manifest was written
    // Runs after boot1 has been built from the fields above, so it can overwrite the partition's
    // raw bytes or reset it so that no device exists.
    std::function<void(sandbox::Appliance &)> factoryPartition;  // replaces the partition
    // Copied in front of "-f DIR", so {"-g"} runs as "-g -f <patch dir>".
    std::vector<std::string> options;                            // before -f
    // Runs after the manifest has been written and altered, so anything planted here is the last
    // change the updater sees.
    std::function<void(sandbox::Sandbox &)> beforeRun;           // the last step before the run
};

// Run builds a fresh sandbox for each case from a Given; sb_ and count_ outlive it so that the
// test body can read the partition and check the balance afterwards.
class FactoryUpdate : public ::testing::Test {
protected:
    // The steps run in a fixed order: build the appliance and patch, write the manifest inside the
    // sandbox, then remove or alter files, then call beforeRun. Because of this, the manifest
    // always keeps the entries and checksums of the unaltered files.
    sandbox::RunResult Run(const Given &s)
    {
        sandbox::Appliance a = boot_probe::BootAppliance();
        a.hwVersion = s.hwVersion;
        a.productName = s.productName;
        // The build number comes only from this file; without the buildnumber line the updater
        // cannot read one.
        a.files["/etc.defaults/VERSION"] = s.buildNumberKnown
                                               ? "majorversion=\"7\"\nbuildnumber=\"" + std::to_string(s.build) + "\"\n"
                                               : "majorversion=\"7\"\n";
        sandbox::Partition factory;
        factory.files["bzImage"] = std::string(8192, 'B');
        if (s.installedVersion) factory.files["GRUB_VER"] = GrubVer(*s.installedVersion);
        a.boot1 = factory;
        // Runs last, so a case can replace the partition set just above, including taking it away.
        if (s.factoryPartition) s.factoryPartition(a);

        sandbox::Patch patch = sandbox::SamplePatch();
        // These are the names listed in the manifest. The patch always ships stage2 (unless
        // loaderInPatch removes it later), but the manifest lists it only when loaderInManifest is
        // true.
        std::vector<std::string> names = {"VERSION", "grub.oldmodel", "KavoBootLoader.efi"};
        patch.files["grub.oldmodel"] = kOldModelLoader;
        patch.files["KavoBootLoader.efi"] = kEfiLoader;
        patch.files["stage2"] = kStage2;
        if (s.loaderInManifest) names.push_back("stage2");
        if (s.patchVersion) {
            patch.files["GRUB_VER"] = GrubVer(*s.patchVersion);
            names.push_back("GRUB_VER");
        }
        // Emplacing destroys the sandbox and count left by an earlier Run in the same test, so one
        // test can call Run more than once.
        sb_.emplace(a, patch);
        // The install count is taken on the new sandbox before anything runs; ExpectReleased later
        // checks the run against it.
        count_.emplace(*sb_);
        EXPECT_TRUE(count_->ok());

        const std::string dir = sb_->patchDir();
        // The manifest is written inside the sandbox by the library's own writer, so its checksums
        // have the format the updater reads; a non-zero return from the writer becomes status 1.
        const int written = sb_->runFunction([&] {
            std::vector<const char *> rg;
            for (const std::string &name : names) rg.push_back(name.c_str());
            return KAVOChecksumManifestWrite(dir.c_str(), rg.data(), static_cast<int>(rg.size()), 0, nullptr) == 0 ? 0
                                                                                                                   : 1;
        });
        EXPECT_EQ(written, 0);
        // Listed in the manifest, but not shipped.
        if (!s.loaderInPatch) unlink(sb_->hostPath(dir + "/stage2").c_str());
        if (s.staleManifest) {
            // Same sizes, other bytes: only the checksums tell.
            for (const char *name : {"stage2", "grub.oldmodel", "KavoBootLoader.efi"}) {
                // A loader already removed by loaderInPatch is skipped, not recreated.
                if (!sb_->exists(dir + "/" + name)) continue;
                std::string contents = sb_->readFile(dir + "/" + name);
                // This flips one byte in the middle. For stage2 (6000 bytes of 'S'), byte 3000
                // goes from 0x53 to 0x09. The size stays the same, so only a checksum comparison
                // finds the change.
                contents[contents.size() / 2] ^= 0x5a;
                sb_->writeFile(dir + "/" + name, sandbox::File(contents));
            }
        }

        if (s.beforeRun) s.beforeRun(*sb_);

        std::vector<std::string> args = s.options;
        args.push_back("-f");
        args.push_back(dir);
        return sb_->run(args);
    }

    // The lock is free (never created when no partition was touched),
    // nothing is mounted, the install count is balanced.
    void ExpectReleased(const sandbox::RunResult &r, bool blLockUsed = true)
    {
        // Pass blLockUsed = false for runs that stop before touching a partition; then both the
        // run's semaphore value and the boot_probe check expect -1.
        EXPECT_EQ(r.semValue, blLockUsed ? 1 : -1);
        boot_probe::ExpectReleased(*sb_, *count_, blLockUsed ? 1 : -1);
    }

    // The patch manifest's lines that grep -i would pick for the name.
    std::string ManifestLinesFor(const std::string &name)
    {
        // Each line is kept if it contains the name as a plain, case-sensitive substring, and it
        // keeps its newline. The result can then be compared directly with the checksum.kavo the
        // updater copies to the partition. The result is empty when no line matches.
        std::istringstream in(sb_->readFile(sb_->patchDir() + "/checksum.kavo"));
        std::string line, picked;
        while (std::getline(in, line)) {
            if (line.find(name) != std::string::npos) picked += line + "\n";
        }
        return picked;
    }

    std::optional<std::string> FactoryFile(const std::string &path)
    {
        // Returns nullopt when the path is absent on the factory partition; the EXPECT_FALSE
        // checks depend on this.
        return sb_->partitionFile(KAVO_BOOT_PART1_DEV, path);
    }

    // Empty until Run builds it, because each case supplies its own appliance and patch.
    std::optional<sandbox::Sandbox> sb_;
    std::optional<InstallCount> count_;
};

// Which boot loader a decision case expects to find on the factory partition after the run.
enum class Installed { Nothing, Legacy, OldModel, Efi };

struct DecisionCase {
    const char *name;
    Given setup;
    Installed installed;
    std::optional<std::string> versionAfter;  // GRUB_VERSION on the partition afterwards
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const DecisionCase &c, std::ostream *os) { *os << c.name; }

class FactoryDecision : public FactoryUpdate, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(FactoryDecision, ReplacesTheBootLoaderOnlyWhenAsked)
{
    const DecisionCase &c = GetParam();
    const sandbox::RunResult r = Run(c.setup);
    EXPECT_EQ(r.exitStatus, 0);
    ExpectReleased(r);

    // Legacy and old-model loaders go under boot/grub and the EFI loader under EFI/boot, so each
    // case checks that the wrong location stays empty.
    const auto stage2 = FactoryFile("boot/grub/stage2");
    const auto legacyManifest = FactoryFile("boot/grub/checksum.kavo");
    const auto efiLoader = FactoryFile("EFI/boot/KavoBootLoader.efi");
    switch (c.installed) {
    case Installed::Nothing:
        EXPECT_FALSE(stage2);
        EXPECT_FALSE(efiLoader);
        break;
    case Installed::Legacy:
        EXPECT_EQ(stage2, kStage2);
        // The partition's legacy manifest must be exactly the patch manifest's stage2 lines.
        EXPECT_EQ(legacyManifest, ManifestLinesFor("stage2"));
        EXPECT_FALSE(efiLoader);
        break;
    case Installed::OldModel: {
        // Installed as "stage2", and the manifest names it so.
        EXPECT_EQ(stage2, kOldModelLoader);
        std::string expected = ManifestLinesFor("grub.oldmodel");
        // Only the first occurrence is renamed. The manifest was written with a single
        // grub.oldmodel entry, so its line becomes the stage2 line the partition should hold.
        expected.replace(expected.find("grub.oldmodel"), std::string("grub.oldmodel").size(), "stage2");
        EXPECT_EQ(legacyManifest, expected);
        break;
    }
    case Installed::Efi:
        EXPECT_EQ(efiLoader, kEfiLoader);
        EXPECT_EQ(FactoryFile("EFI/boot/checksum.kavo"), ManifestLinesFor("KavoBootLoader.efi"));
        EXPECT_FALSE(stage2);
        break;
    }
    const auto version = FactoryFile("GRUB_VER");
    if (c.versionAfter) {
        EXPECT_EQ(version, GrubVer(*c.versionAfter));
    } else {
        EXPECT_FALSE(version);
    }
    // Every decision case succeeds on its first attempt, so no retry line may appear.
    EXPECT_EQ(CountMatching(r.syslog, "retry"), 0u);
}

// Starts from Given's defaults and applies one change, so each case reads as its difference from
// an HXR1200 at build 5599 with versions 3 and 3.
Given With(std::function<void(Given &)> change)
{
    Given s;
    change(s);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FactoryDecision,
    ::testing::Values(
        DecisionCase{"LegacyBuildBelowThreshold", With([](Given &s) { s.build = 5598; }), Installed::Legacy, "3"},
        DecisionCase{"LegacyBuildAtThreshold", With([](Given &s) { s.build = 5599; }), Installed::Nothing, "3"},
        DecisionCase{"PatchVersionNewer", With([](Given &s) { s.patchVersion = "4"; }), Installed::Legacy, "4"},
        DecisionCase{"PatchVersionOlder", With([](Given &s) {
                         s.installedVersion = "4";
                         s.patchVersion = "3";
                     }),
                     Installed::Nothing, "4"},
        DecisionCase{"PatchVersionZero", With([](Given &s) { s.patchVersion = "0"; }), Installed::Nothing, "3"},
        DecisionCase{"PatchVersionHundred", With([](Given &s) { s.patchVersion = "100"; }), Installed::Nothing, "3"},
        DecisionCase{"InstalledVersionOutOfRange", With([](Given &s) {
                         // An installed "0" blocks the install even against "99", and the record
                         // stays "0". Together with PatchVersionZero and PatchVersionHundred, this
                         // shows which versions the run leaves alone.
                         s.installedVersion = "0";
                         s.patchVersion = "99";
                     }),
                     Installed::Nothing, "0"},
        DecisionCase{"OldModelBelowItsThreshold", With([](Given &s) {
                         // Old models have their own threshold: NX350+ at 7172 gets grub.oldmodel
                         // installed as stage2, while NR8820qv+ at 7173 gets nothing.
                         s.hwVersion = "NX350+-j\n";
                         s.build = 7172;
                     }),
                     Installed::OldModel, "3"},
        DecisionCase{"OtherOldModelAtItsThreshold", With([](Given &s) {
                         s.hwVersion = "NR8820qv+-j\n";
                         s.build = 7173;
                     }),
                     Installed::Nothing, "3"},
        DecisionCase{"EfiBuildBelowThreshold", With([](Given &s) {
                         // The product name, not the hardware version, selects the EFI loader,
                         // whose threshold is 5566 instead of the legacy 5599.
                         s.productName = "Kavoden\n";
                         s.build = 5565;
                     }),
                     Installed::Efi, "3"},
        DecisionCase{"EfiBuildAtThreshold", With([](Given &s) {
                         s.productName = "Kavoden\n";
                         s.build = 5566;
                     }),
                     Installed::Nothing, "3"},
        // The partition is stamped with the patch's record first, so the versions compare equal.
        DecisionCase{"PartitionWithoutVersion", With([](Given &s) {
                         s.installedVersion.reset();
                         s.patchVersion = "4";
                     }),
                     Installed::Nothing, "4"},
        DecisionCase{"PartitionWithoutVersionOldBuild", With([](Given &s) {
                         // With no record on the partition, the build threshold still decides:
                         // 5598 installs stage2, and the partition ends up with the patch's "3".
                         s.installedVersion.reset();
                         s.build = 5598;
                     }),
                     Installed::Legacy, "3"},
        DecisionCase{"NoVersionAnywhere", With([](Given &s) {
                         // With no GRUB_VER in either place, nothing is installed and no record is
                         // written.
                         s.installedVersion.reset();
                         s.patchVersion.reset();
                     }),
                     Installed::Nothing, std::nullopt}),
    CaseName());

// The lines of one message, in order, as "priority:text".
std::vector<std::string> Lines(const sandbox::RunResult &r, const std::string &pattern)
{
    // The text is cut at its first space, so "file.cpp:12 failed …" at LOG_INFO becomes "6:failed
    // …". Text without a space is kept whole, because npos + 1 wraps to 0.
    std::vector<std::string> out;
    for (const auto &line : LinesMatching(r.syslog, pattern)) {
        out.push_back(std::to_string(line.priority) + ":" + line.text.substr(line.text.find(' ') + 1));
    }
    return out;
}

// For example, RetryLines(LOG_ERR, "…retry ", 2) yields "3:…retry 0" and "3:…retry 1", matching
// attempt numbers that start at 0.
std::vector<std::string> RetryLines(int priority, const std::string &text, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(std::to_string(priority) + ":" + text + std::to_string(i));
    return out;
}

// Each of the five attempts fails to find stage2's checksum, so the run ends with 255 and nothing
// is installed.
TEST_F(FactoryUpdate, ManifestWithoutTheBootLoaderFailsFiveTimes)
{
    const sandbox::RunResult r = Run(With([](Given &s) {
        s.build = 5598;
        s.loaderInManifest = false;
    }));
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(Lines(r, "failed to update factory partition"),
              RetryLines(LOG_INFO, "failed to update factory partition, retry ", 5));
    EXPECT_EQ(CountMatching(r.syslog, R"(^updater_grub\.cpp:\d+ Failed to get checksum, Error\[1\]$)"), 5u);
    EXPECT_FALSE(FactoryFile("boot/grub/stage2"));
    ExpectReleased(r);
}

// stage2 is listed in the manifest but missing from the patch, so each attempt fails at the copy
// step instead of the checksum step.
TEST_F(FactoryUpdate, BootLoaderMissingFromThePatchFailsAtTheCopy)
{
    const sandbox::RunResult r = Run(With([](Given &s) {
        s.build = 5598;
        s.loaderInPatch = false;
    }));
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(CountMatching(r.syslog, R"(^updater_grub\.cpp:\d+ GRUB upgrade needed file stage2 does not exist$)"), 5u);
    EXPECT_EQ(CountMatching(r.syslog, R"(^updater_grub\.cpp:\d+ Failed to update GRUB, Error\[1\]$)"), 5u);
    ExpectReleased(r);
}

// With -g, a failed verification ends the run after one attempt with status 21.
TEST_F(FactoryUpdate, VerificationFailureInGroupUpdateStopsAfterOneAttempt)
{
    const sandbox::RunResult r = Run(With([](Given &s) {
        s.build = 5598;
        s.staleManifest = true;
        s.options = {"-g"};
    }));
    EXPECT_EQ(r.exitStatus, 21);
    EXPECT_EQ(Lines(r, "failed to verify images"), RetryLines(LOG_ERR, "failed to verify images, retry ", 1));
    EXPECT_EQ(CountMatching(r.syslog, R"(^KAVOFactoryVerifyPatch\(\d+\): fail to verify checksum\.$)"), 1u);
    ExpectReleased(r);
}

// Without -g, the same failure is tried five times, and the status is still 21.
TEST_F(FactoryUpdate, VerificationFailureIsRetriedOutsideGroupUpdate)
{
    const sandbox::RunResult r = Run(With([](Given &s) {
        s.build = 5598;
        s.staleManifest = true;
    }));
    EXPECT_EQ(r.exitStatus, 21);
    EXPECT_EQ(Lines(r, "failed to verify images"), RetryLines(LOG_ERR, "failed to verify images, retry ", 5));
    ExpectReleased(r);
}

// The first attempt stamps the partition with the patch's version before its
// copy fails verification; the later decisions find nothing to do, but the
// boot loader on the partition is still the one that failed.
TEST_F(FactoryUpdate, VerificationFailureIsNotHiddenByTheVersionStamp)
{
    const sandbox::RunResult r = Run(With([](Given &s) {
        s.patchVersion = "4";
        s.staleManifest = true;
    }));
    EXPECT_EQ(r.exitStatus, 21);
    EXPECT_EQ(Lines(r, "failed to verify images"), RetryLines(LOG_ERR, "failed to verify images, retry ", 5));
    // The stamp from the first attempt stays even though the run fails.
    EXPECT_EQ(FactoryFile("GRUB_VER"), GrubVer("4"));
    ExpectReleased(r);
}

TEST_F(FactoryUpdate, UnreadableModelOrBuildSkipsTheUpdate)
{
    // Both runs stop before touching the partition, so the lock is never created (ExpectReleased
    // with false).
    sandbox::RunResult r = Run(With([](Given &s) {
        s.build = 5598;
        s.hwVersion.reset();
    }));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(CountMatching(r.syslog, R"(^updater_grub\.cpp:\d+ Failed to get HW version$)"), 1u);
    ExpectReleased(r, false);

    // The second Run replaces the first sandbox entirely.
    r = Run(With([](Given &s) { s.buildNumberKnown = false; }));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(CountMatching(r.syslog, R"(^updater_grub\.cpp:\d+ Failed to get build number$)"), 1u);
    EXPECT_FALSE(FactoryFile("boot/grub/stage2"));
    ExpectReleased(r, false);
}

struct BadPartitionCase {
    const char *name;
    std::function<void(sandbox::Appliance &)> partition;
};

void PrintTo(const BadPartitionCase &c, std::ostream *os) { *os << c.name; }

class FactoryBadPartition : public FactoryUpdate, public ::testing::WithParamInterface<BadPartitionCase> {};

TEST_P(FactoryBadPartition, FailsWithoutLeavingAnythingTaken)
{
    // Build 5598 wants a legacy install, so the updater has to mount the partition.
    Given s;
    s.build = 5598;
    s.factoryPartition = GetParam().partition;
    const sandbox::RunResult r = Run(s);
    EXPECT_EQ(r.exitStatus, 255);
    // Each attempt: no installed version, then no partition to decide on.
    EXPECT_EQ(CountMatching(r.syslog, R"(^updater_grub\.cpp:\d+ Failed to mount factory partition$)"), 10u);
    EXPECT_EQ(CountMatching(r.syslog, R"(failed to mount boot device /dev/kavoboot1 /tmp/bootmnt)"), 10u);
    EXPECT_EQ(Lines(r, "failed to update factory partition"),
              RetryLines(LOG_INFO, "failed to update factory partition, retry ", 5));
    ExpectReleased(r);
}

INSTANTIATE_TEST_SUITE_P(Partitions, FactoryBadPartition,
                         ::testing::Values(BadPartitionCase{"Garbage",
                                                            [](sandbox::Appliance &a) {
                                                                // A partition filled with one repeated byte, which
                                                                // cannot be mounted.
                                                                a.boot1->raw = std::string(256 * 1024, '\x3c');
                                                                a.boot1->sizeKiB = 256;
                                                            }},
                                           BadPartitionCase{"Zeroed",
                                                            [](sandbox::Appliance &a) {
                                                                // An empty image of 1024 KiB, presumably all zeros.
                                                                a.boot1->raw = std::string();
                                                                a.boot1->sizeKiB = 1024;
                                                            }},
                                           BadPartitionCase{"MissingDeviceNode",
                                                            [](sandbox::Appliance &a) { a.boot1.reset(); }}),
                         CaseName());

// ---- what another user left at the job's fixed paths in /tmp ---------------

size_t EntryCount(const std::string &dir)
{
    // Counts the entries of a host directory; used to show that nothing was added to kOwnedDir
    // through a planted link.
    size_t n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// Files of the test's own, outside /tmp, that planted links aim at.
constexpr const char kOwnedFile[] = "/srv/owned.txt";
// The directory that a planted mount-point link aims at; mounting through the link would cover its
// single file, "inside".
constexpr const char kOwnedDir[] = "/srv/owned-dir";
constexpr const char kNotThere[] = "/srv/made-through-a-link";

struct PlantedCase {
    const char *name;
    const char *path;
    Planted kind;
    const char *arg;
    int exitStatus;
    const char *refusal;  // the line a refusal logs (a pattern), null when none
};

void PrintTo(const PlantedCase &c, std::ostream *os) { *os << c.name; }

class PlantedPath : public FactoryUpdate, public ::testing::WithParamInterface<PlantedCase> {};

// The mount point, the scratch manifest and the verifier's reference file are
// made afresh by root whatever another user left there: their entry is moved
// aside whole (a directory with their files too), never emptied or used.
TEST_P(PlantedPath, IsMovedAsideNeverUsed)
{
    const PlantedCase &c = GetParam();
    // Capturing c by reference works because GetParam's case lives for the whole test and Run
    // calls beforeRun before it returns.
    const sandbox::RunResult r = Run(With([&c](Given &s) {
        s.build = 5598;
        s.beforeRun = [&c](sandbox::Sandbox &sb) {
            // The test's own files are written just before the plant, after the sandbox and
            // manifest exist.
            sb.writeFile(kOwnedFile, sandbox::File("precious\n"));
            sb.writeFile(std::string(kOwnedDir) + "/inside", sandbox::File("kept\n"));
            ASSERT_EQ(sb.plantAs(c.kind, c.path, c.arg), 0);
        };
    }));
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    ExpectReleased(r);
    EXPECT_EQ(sb_->readFile(kOwnedFile), "precious\n");
    EXPECT_EQ(sb_->readFile(std::string(kOwnedDir) + "/inside"), "kept\n");
    // Exactly one entry means nothing was written or mounted into the directory through a link.
    EXPECT_EQ(EntryCount(sb_->hostPath(kOwnedDir)), 1u);
    EXPECT_FALSE(sb_->exists(kNotThere));

    // An empty result means no moved-aside entry was found beside the path.
    const std::string aside = MovedAsidePath(sb_->hostPath(c.path));
    ASSERT_FALSE(aside.empty()) << "their entry is kept beside the name";
    // A full directory is moved with its contents, so the file "kept" appears under the new name.
    if (c.kind == Planted::FullDirectory) {
        EXPECT_TRUE(std::filesystem::exists(aside + "/kept"));
    }
    struct stat st;
    ASSERT_EQ(lstat(sb_->hostPath(c.path).c_str(), &st), 0);
    // A successful run must recreate the name as root's own entry (a directory for the mount
    // point, a file otherwise); a failing run must leave the planted entry, owned by uid 65534, in
    // place.
    if (c.exitStatus == 0) {
        EXPECT_EQ(FactoryFile("boot/grub/stage2"), kStage2);
        EXPECT_EQ(FactoryFile("boot/grub/checksum.kavo"), ManifestLinesFor("stage2"));
        EXPECT_EQ(st.st_uid, 0u) << "made afresh by root";
        EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    } else {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_TRUE(sb_->exists(std::string(c.path) + "/kept"));
    }
    if (c.refusal != nullptr) {
        EXPECT_GT(CountMatching(r.syslog, c.refusal), 0u) << c.refusal;
    }
}

// Each of the three fixed paths is tested with a link to a file or directory, a dangling link, a
// FIFO, an empty directory and a full directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedPath,
    ::testing::Values(
        PlantedCase{"ScratchManifestLink", "/tmp/checksum.kavo.boot1", Planted::Link, kOwnedFile, 0, nullptr},
        PlantedCase{"ScratchManifestDanglingLink", "/tmp/checksum.kavo.boot1", Planted::Link, kNotThere, 0, nullptr},
        PlantedCase{"ScratchManifestFifo", "/tmp/checksum.kavo.boot1", Planted::Fifo, "", 0, nullptr},
        PlantedCase{"ScratchManifestDirectory", "/tmp/checksum.kavo.boot1", Planted::Directory, "", 0, nullptr},
        PlantedCase{"ScratchManifestFullDirectory", "/tmp/checksum.kavo.boot1", Planted::FullDirectory, "", 0, nullptr},
        PlantedCase{"ReferenceFileLink", "/tmp/cksum.tmp", Planted::Link, kOwnedFile, 0, nullptr},
        PlantedCase{"ReferenceFileDanglingLink", "/tmp/cksum.tmp", Planted::Link, kNotThere, 0, nullptr},
        PlantedCase{"ReferenceFileFifo", "/tmp/cksum.tmp", Planted::Fifo, "", 0, nullptr},
        PlantedCase{"ReferenceFileDirectory", "/tmp/cksum.tmp", Planted::Directory, "", 0, nullptr},
        PlantedCase{"ReferenceFileFullDirectory", "/tmp/cksum.tmp", Planted::FullDirectory, "", 0, nullptr},
        PlantedCase{"MountPointLinkToADirectory", "/tmp/bootmnt", Planted::Link, kOwnedDir, 0, nullptr},
        PlantedCase{"MountPointDanglingLink", "/tmp/bootmnt", Planted::Link, kNotThere, 0, nullptr},
        PlantedCase{"MountPointFifo", "/tmp/bootmnt", Planted::Fifo, "", 0, nullptr},
        PlantedCase{"MountPointDirectory", "/tmp/bootmnt", Planted::Directory, "", 0, nullptr},
        PlantedCase{"MountPointFullDirectory", "/tmp/bootmnt", Planted::FullDirectory, "", 0, nullptr}),
    CaseName());

}  // namespace
