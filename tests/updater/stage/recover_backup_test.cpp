// The recover-patch backup onto the disks' real system partition (a
// loop-backed ext2 image mounted at "/tmpRoot" for the backup), checked with
// the recover-patch verification the next migration uses.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "checks/updater_recover.h"
#include "firmware/updater_mount.h"
#include "stage_env.h"
#include "support/case_name.h"

namespace stage_test {
namespace {

using sandbox::FileTree;

// The partition starts with a build-7200 VERSION and a stale file under ".kavo/patch/", so a
// passing backup has to show the old recover patch replaced rather than added to.
sandbox::Partition SystemPartition()
{
    sandbox::Partition p;
    // 16 * 1024 KiB, that is 16 MiB of ext2 image.
    p.sizeKiB = 16 * 1024;
    p.files["etc.defaults/VERSION"] = SystemVersion(7200);
    p.files[".kavo/patch/left-from-an-earlier-run"] = "old\n";
    return p;
}

// The patch mixes system files (kernel, ramdisk, grub sums, updater) with payload archives and a
// package subdirectory; PatchOf adds the patch's VERSION because patch has none.
Machine RecoverMachine()
{
    Machine m;
    m.systemPartition = SystemPartition();
    m.patch = {{"zImage", std::string(30000, 'z')},   {"rd.gz", std::string(20000, 'r')},
               {"grub_cksum.kavo", "sums\n"},         {"updater", std::string(5000, 'u')},
               {"hda1.tgz", std::string(40000, 'h')}, {"indexdb.txz", std::string(1000, 'i')},
               {"packages/a.spk", "package\n"}};
    // Non-empty, so Make has the library write the patch's manifest over these seven names before
    // the case runs.
    m.manifestNames = {"zImage", "rd.gz", "grub_cksum.kavo", "updater", "VERSION", "hda1.tgz", "indexdb.txz"};
    return m;
}

class RecoverBackup : public StageTest {
protected:
    // Runs UPDTBackupRecoverPatch inside, with the case's run settings in force, and returns its
    // result; 1000 comes back when the child recorded nothing, a value that none of the
    // expectations here accept.
    int Backup()
    {
        const Facts f = Inside([](const UPDT_CONTEXT &ctx, Facts &facts) {
            facts["backup"] = std::to_string(UPDTBackupRecoverPatch(ctx.run));
        });
        return f.count("backup") ? std::stoi(f.at("backup")) : 1000;
    }

    // The recover patch as the system partition holds it afterwards, below ".kavo/patch/".
    FileTree RecoverPatch()
    {
        FileTree patch;
        // rfind(prefix, 0) == 0 is a prefix test; substr(12) drops the 12 characters of
        // ".kavo/patch/", so ".kavo/patch/zImage" becomes "zImage".
        for (const auto &[path, file] : sb().partitionFiles("/dev/md0")) {
            if (path.rfind(".kavo/patch/", 0) == 0) patch[path.substr(12)] = file;
        }
        return patch;
    }

    // The recover-patch check on the system partition mounted again.
    int VerifyRecoverPatch()
    {
        const Facts f = Inside([](const UPDT_CONTEXT &ctx, Facts &facts) {
            // The check runs only when the root mount succeeded, otherwise 1000 is recorded;
            // blNetInstall is passed on from the run settings.
            const UPDTRootMount root(ctx.run.blNetInstall);
            facts["check"] = std::to_string(root.mounted() ? UPDTCheckRecoverPatch("/tmpRoot") : 1000);
        });
        // f.at throws when the child recorded nothing, so that case fails the test instead of
        // yielding a value.
        return std::stoi(f.at("check"));
    }
};

// The backup must return 0 and leave /tmpRoot unmounted, the recover patch must hold exactly the
// system files and a new checksum.kavo, and the check the next migration uses must accept it.
TEST_F(RecoverBackup, CopiesTheSystemFilesWithTheirLinesAndVerifies)
{
    const Machine m = RecoverMachine();
    Make(m);
    EXPECT_EQ(Backup(), 0) << AllMessages();
    EXPECT_FALSE(boot_probe::IsMounted(sb(), "/tmpRoot"));
    EXPECT_TRUE(Logged("successfully backup image for System Migration in path (/tmpRoot/.kavo/patch)."));

    const FileTree patch = RecoverPatch();
    std::vector<std::string> names;
    // FileTree iterates in key order, so names is compared as a sorted list.
    for (const auto &[name, file] : patch) names.push_back(name);
    // Payload archives, directories and the manifest itself are not system files; the old copy is gone.
    EXPECT_EQ(names,
              (std::vector<std::string>{"VERSION", "checksum.kavo", "grub_cksum.kavo", "rd.gz", "updater", "zImage"}));
    // The contents must be byte for byte those of the patch directory.
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.kavo", "updater"}) {
        EXPECT_EQ(patch.at(name).contents, m.patch.at(name).contents) << name;
    }
    // Mounts the system partition anew, so what is verified is what actually reached the disk.
    EXPECT_EQ(VerifyRecoverPatch(), 0) << AllMessages();
    EXPECT_FALSE(boot_probe::IsMounted(sb(), "/tmpRoot"));
}

// One failing setup: the machine to build and the exact messages it must log.
struct FailureCase {
    const char *name;
    Machine machine;
    std::vector<std::string> lines;
};

// gtest prints a parameter through PrintTo, so failures show the case name and not the Machine's
// bytes.
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class RecoverBackupFailure : public RecoverBackup, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RecoverBackupFailure, FailsWithNothingLeftMounted)
{
    const FailureCase &c = GetParam();
    Make(c.machine);
    // Every failure returns -1, logs its lines, leaves /tmpRoot unmounted and never logs the
    // success message.
    EXPECT_EQ(Backup(), -1);
    for (const auto &line : c.lines) EXPECT_TRUE(Logged(line)) << line << "\n" << AllMessages();
    EXPECT_FALSE(boot_probe::IsMounted(sb(), "/tmpRoot"));
    EXPECT_FALSE(LoggedMatching("^successfully backup image"));
}

Machine EmptyListing()
{
    Machine m = RecoverMachine();
    // Only payload and a manifest: nothing is listed, so no line is selected.
    m.patch = {{"hda1.tgz", "archive\n"}};
    // Without a VERSION and with only the payload archive listed, no manifest line is selected and
    // updating the recover checksum fails.
    m.patchVersion = false;
    m.manifestNames = {"hda1.tgz"};
    return m;
}

Machine NoSystemPartition()
{
    Machine m = RecoverMachine();
    // With no system partition, mounting the root partition at /tmpRoot fails.
    m.systemPartition.reset();
    return m;
}

Machine FileWithoutLine()
{
    Machine m = RecoverMachine();
    // rd.gz stays in the patch but loses its manifest line, so looking up its checksum fails with
    // Error[1].
    m.manifestNames = {"zImage", "grub_cksum.kavo", "updater", "VERSION"};
    return m;
}

Machine NoPatchManifest()
{
    Machine m = RecoverMachine();
    // An empty list makes Make write no manifest at all.
    m.manifestNames.clear();
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoverBackupFailure,
    ::testing::Values(
        FailureCase{"EmptyListing",
                    EmptyListing(),
                    {"failed to update recover patch checksum", "fail to back up image to /tmpRoot/.kavo/patch"}},
        FailureCase{"SystemPartitionCannotBeMounted",
                    NoSystemPartition(),
                    {"fail to mount root partition at /tmpRoot"}},
        FailureCase{"FileWithoutManifestLine",
                    FileWithoutLine(),
                    {"failed to get checksum, file(rd.gz), Error[1]", "fail to back up image to /tmpRoot/.kavo/patch"}},
        FailureCase{"PatchWithoutManifest", NoPatchManifest(), {"fail to back up image to /tmpRoot/.kavo/patch"}}),
    CaseName());

// Names a shell would take apart are copied and looked up as plain names; nothing runs.
TEST_F(RecoverBackup, FileNamesAreNeverCommands)
{
    // Spaces, quotes, ";", "$( )", backticks, leading dashes and glob brackets each change meaning
    // if a name goes through a shell or is read as an option.
    const std::vector<std::string> names = {
        "with space", "it's",   "quo\"ted", "semi;touch pwned1", "$(touch pwned2)", "`touch pwned3`",
        "-rf",        "--help", "a.b[c"};
    Machine m = RecoverMachine();
    // Emptying manifestNames stops Make writing a manifest; the hand-built checksum.kavo below is
    // the only one.
    m.patch.clear();
    m.manifestNames.clear();
    std::string manifest;
    for (size_t i = 0; i < names.size(); ++i) {
        m.patch[names[i]] = "contents of file " + std::to_string(i) + "\n";
        // The lines only need to name the files; they are not verified here.
        manifest += std::to_string(1000 + i) + " 20 " + names[i] + " 25 300\n";
    }
    m.patch["VERSION"] = PatchVersion();
    // VERSION is listed like the other files, giving the manifest ten lines.
    manifest += "2000 20 VERSION 25 300\n";
    m.patch["checksum.kavo"] = manifest;
    Make(m);

    EXPECT_EQ(Backup(), 0) << AllMessages();
    const FileTree patch = RecoverPatch();
    for (const auto &name : names) {
        ASSERT_TRUE(patch.count(name)) << name;
        EXPECT_EQ(patch.at(name).contents, m.patch.at(name).contents) << name;
    }
    // Each name's line selected once, by the name as written.
    std::istringstream lines(patch.at("checksum.kavo").contents);
    std::string line;
    std::vector<std::string> selected;
    while (std::getline(lines, line)) selected.push_back(line);
    // Nine names plus VERSION give ten lines; a line selected twice, or a name split or missed,
    // changes the count.
    EXPECT_EQ(selected.size(), names.size() + 1) << patch.at("checksum.kavo").contents;
    // None of the touch commands may have created its file in any of the directories checked.
    for (const char *canary : {"pwned1", "pwned2", "pwned3"}) {
        for (const std::string &dir : {std::string("/"), std::string("/tmp/"), std::string(kPatchDir) + "/"}) {
            EXPECT_FALSE(sb().exists(dir + canary)) << dir << canary;
        }
    }
}

}  // namespace
}  // namespace stage_test
