// What another user can leave first at the names a run stages the payload
// under on the volume, and at its scratch names in "/tmp": each entry is moved
// aside whole, root stages into what it made itself, and the run succeeds.
// Nothing a planted link aims at is written, and no entry of theirs is
// written into or kept at the name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "run_env.h"
#include "support/case_name.h"
#include "support/planted_path.h"

namespace run_env {
namespace {

constexpr const char *kVictimDir = "/var/lib/victim";
constexpr const char *kVictimFile = "/var/lib/victim/zImage";
constexpr const char *kVictimText = "a file of the system\n";

enum class Staged {
    Archive,      // the decompressed archive, root's 0644 with the archive's bytes
    Packages,     // root's directory with the patch's packages right inside
    File,         // a regular file of root's
    ScratchFile,  // a scratch name in /tmp, gone or root's after the run
    Gone,         // root's working directory, removed when the payload is staged
};

struct PlantedStagingCase {
    const char *name;
    const char *path;
    Planted kind;
    Staged staged;
};

std::ostream &operator<<(std::ostream &os, const PlantedStagingCase &c) { return os << c.name; }

const PlantedStagingCase kPlanted[] = {
    // Their file, which they could rewrite while xz writes and after the run.
    {"ArchiveFileOfAnotherUser", "/volume1/KavoUpgrade.tar", Planted::File, Staged::Archive},
    {"ArchiveLink", "/volume1/KavoUpgrade.tar", Planted::Link, Staged::Archive},
    {"ArchiveFifo", "/volume1/KavoUpgrade.tar", Planted::Fifo, Staged::Archive},
    // A directory mv would move the packages into, and a link it would follow.
    {"PackagesDirectoryOfAnotherUser", "/volume1/KavoUpgradePackages", Planted::FullDirectory, Staged::Packages},
    {"PackagesLinkToASystemDirectory", "/volume1/KavoUpgradePackages", Planted::Link, Staged::Packages},
    {"IndexDatabaseDirectory", "/volume1/KavoUpgradeIndexdb.txz", Planted::Directory, Staged::File},
    {"VolumeManifestDirectory", "/volume1/checksum.kavo", Planted::Directory, Staged::File},
    {"BootManifestScratchFullDirectory", "/tmp/checksum.kavo.tmp", Planted::FullDirectory, Staged::ScratchFile},
    {"RecoverManifestScratchFullDirectory", "/tmp/checksum.kavo.recover", Planted::FullDirectory, Staged::ScratchFile},
    {"BootMountPointFullDirectory", "/tmp/bootmnt", Planted::FullDirectory, Staged::ScratchFile},
    // Where root makes the archive and its record before they take their names.
    {"StagingDirectoryOfAnotherUser", "/volume1/.KavoUpgrade.staging", Planted::FullDirectory, Staged::Gone},
    {"StagingLink", "/volume1/.KavoUpgrade.staging", Planted::Link, Staged::Gone},
};

class PlantedStaging : public UpdateRun, public ::testing::WithParamInterface<PlantedStagingCase> {};

TEST_P(PlantedStaging, IsMovedAsideAndTheRunSucceeds)
{
    const PlantedStagingCase &c = GetParam();
    struct stat planted {};
    const sandbox::RunResult r = Run(
        {.appliance = [](sandbox::Appliance &a) { a.files[kVictimFile] = kVictimText; },
         .before =
             [&](sandbox::Sandbox &box) {
                 // A volume whose top level every user may write.
                 ASSERT_EQ(chmod(box.hostPath("/volume1").c_str(), 01777), 0);
                 ASSERT_EQ(box.plantAs(c.kind, c.path, c.kind == Planted::Link ? kVictimDir : "theirs\n"), 0);
                 ASSERT_EQ(lstat(box.hostPath(c.path).c_str(), &planted), 0);
             }});
    ASSERT_EQ(r.exitStatus, 0) << AllMessages();
    EXPECT_EQ(box_->readFile(kVictimFile), kVictimText);
    EXPECT_FALSE(box_->exists(std::string(kVictimDir) + "/demo.spk"));
    EXPECT_GE(CountLogged(" belongs to uid 65534, moved aside to .*\\.moved-aside\\.uid65534\\."), 1u) << AllMessages();

    // Theirs, whole and as they left it, beside the name.
    const std::string aside = MovedAsidePath(box_->hostPath(c.path));
    ASSERT_FALSE(aside.empty());
    struct stat moved;
    ASSERT_EQ(lstat(aside.c_str(), &moved), 0);
    EXPECT_EQ(moved.st_ino, planted.st_ino);
    EXPECT_EQ(moved.st_uid, 65534u);
    if (c.kind == Planted::FullDirectory) {
        EXPECT_TRUE(std::filesystem::exists(aside + "/kept"));
    }
    if (c.kind == Planted::File) {
        std::ifstream in(aside);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs\n");
    }

    struct stat st;
    const bool blThere = lstat(box_->hostPath(c.path).c_str(), &st) == 0;
    switch (c.staged) {
    case Staged::Archive:
        ASSERT_TRUE(blThere);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(box_->readFile(c.path), box_->readFile(kArchiveSource));
        EXPECT_TRUE(Logged("checksum of /volume1/KavoUpgrade.tar is written"));
        break;
    case Staged::Packages:
        ASSERT_TRUE(blThere);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_TRUE(box_->exists(std::string(c.path) + "/demo.spk"));
        EXPECT_FALSE(box_->exists(std::string(c.path) + "/packages"));
        break;
    case Staged::File:
        ASSERT_TRUE(blThere);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        break;
    case Staged::Gone:
        EXPECT_FALSE(blThere);
        EXPECT_EQ(box_->readFile("/volume1/KavoUpgrade.tar"), box_->readFile(kArchiveSource));
        break;
    case Staged::ScratchFile:
        if (blThere) {
            EXPECT_EQ(st.st_uid, 0u);
        }
        EXPECT_TRUE(Verifies("/dev/kavoboot2"));
        break;
    }
    if (std::string(c.path) == "/tmp/checksum.kavo.recover") {
        EXPECT_EQ(CountLogged("^successfully backup image for System Migration"), 1u) << AllMessages();
    }
    ExpectReleased(r);
}

INSTANTIATE_TEST_SUITE_P(Run, PlantedStaging, ::testing::ValuesIn(kPlanted), CaseName());

// An interrupted run leaves its working directory behind, root's, perhaps
// with a mode an old umask gave it: what is in it goes, nobody else may reach
// the archive while it is written, and the directory is gone afterwards.
TEST_F(UpdateRun, StagingDirectoryLeftByAnInterruptedRunIsEmptiedAndRemoved)
{
    const std::string staging = "/volume1/.KavoUpgrade.staging";
    const sandbox::RunResult r = Run({.before = [&](sandbox::Sandbox &box) {
        ASSERT_EQ(mkdir(box.hostPath(staging).c_str(), 0777), 0);
        ASSERT_EQ(chmod(box.hostPath(staging).c_str(), 0777), 0);
        box.writeFile(staging + "/KavoUpgrade.tar", "half an archive");
        box.writeFile(staging + "/checksum.kavo.Ab12Cd", "half a manifest");
    }});
    ASSERT_EQ(r.exitStatus, 0) << AllMessages();
    EXPECT_FALSE(box_->exists(staging));
    EXPECT_EQ(box_->readFile("/volume1/KavoUpgrade.tar"), box_->readFile(kArchiveSource));
    boot_probe::Facts staged = boot_probe::Inside(*box_, [](boot_probe::Facts &f) {
        f["verify"] = std::to_string(KAVOBootVerifyPatch("/volume1"));
    });
    EXPECT_EQ(staged["verify"], "0");
    ExpectReleased(r);
}

// Root's own file at the working directory's name is not root's to delete:
// the payload cannot be staged, the run ends with its code and the file stays.
TEST_F(UpdateRun, RootsOwnFileAtTheStagingNameFailsThePayloadAndStays)
{
    const std::string staging = "/volume1/.KavoUpgrade.staging";
    const sandbox::RunResult r = Run({.before = [&](sandbox::Sandbox &box) { box.writeFile(staging, "root's\n"); }});
    EXPECT_EQ(r.exitStatus, 26) << AllMessages();
    EXPECT_EQ(box_->readFile(staging), "root's\n");
    EXPECT_FALSE(box_->exists("/volume1/KavoUpgrade.tar"));
    ExpectReleased(r);
}

}  // namespace
}  // namespace run_env
