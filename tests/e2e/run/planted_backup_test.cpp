// The boot images' backup directory on the volume ("kavob@ckup"), where a user
// who may write the volume's top level can leave something first: the run
// never copies through it, never restores from it, and what another user
// left there is moved aside whole, also when they swap their own directory in
// while the run goes on. Root's own file at the name is no backup directory
// either: it stays, and the backup fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "run_env.h"
#include "support/case_name.h"
#include "support/planted_path.h"

namespace run_env {
namespace {

constexpr const char *kBackup = "/volume1/kavob@ckup";
constexpr const char *kVictimDir = "/var/lib/victim";
constexpr const char *kVictimText = "a file of the system\n";

struct PlantedBackupCase {
    const char *name;
    Planted kind;
    int code;      // of the run
    bool blRoots;  // left there by root instead of another user
};

std::ostream &operator<<(std::ostream &os, const PlantedBackupCase &c) { return os << c.name; }

const PlantedBackupCase kPlanted[] = {
    {"LinkToASystemDirectory", Planted::Link, 0, false},
    {"Fifo", Planted::Fifo, 0, false},
    {"File", Planted::File, 0, false},
    {"EmptyDirectory", Planted::Directory, 0, false},
    {"DirectoryWithFiles", Planted::FullDirectory, 0, false},
    {"FileOfRoot", Planted::File, 15, true},
};

class PlantedBackup : public UpdateRun, public ::testing::WithParamInterface<PlantedBackupCase> {};

TEST_P(PlantedBackup, IsNeverWrittenOrRestoredThrough)
{
    const PlantedBackupCase &c = GetParam();
    const sandbox::RunResult r = Run(
        {.appliance = [](sandbox::Appliance &a) { a.files[std::string(kVictimDir) + "/zImage"] = kVictimText; },
         .before =
             [&](sandbox::Sandbox &box) {
                 // A volume whose top level every user may write.
                 ASSERT_EQ(chmod(box.hostPath("/volume1").c_str(), 01777), 0);
                 if (c.blRoots) {
                     box.writeFile(kBackup, sandbox::File("root's own\n"));
                     return;
                 }
                 ASSERT_EQ(box.plantAs(c.kind, kBackup, c.kind == Planted::Link ? kVictimDir : ""), 0);
             }});
    EXPECT_EQ(r.exitStatus, c.code) << AllMessages();
    EXPECT_EQ(box_->readFile(std::string(kVictimDir) + "/zImage"), kVictimText);
    EXPECT_FALSE(box_->exists(std::string(kVictimDir) + "/rd.gz"));
    if (c.blRoots) {
        EXPECT_TRUE(Logged("fail to create kavob@ckup.")) << AllMessages();
        EXPECT_EQ(r.progress.substr(0, 5), "P:-15");
        EXPECT_EQ(box_->readFile(kBackup), "root's own\n") << "root's file stays";
        ExpectBootAsBefore();
    } else {
        const std::string aside = MovedAsidePath(box_->hostPath(kBackup));
        ASSERT_FALSE(aside.empty()) << "their entry is kept beside the name";
        if (c.kind == Planted::FullDirectory) {
            EXPECT_TRUE(std::filesystem::exists(aside + "/kept"));
        }
        // The run made its own backup and removed it at its end.
        EXPECT_FALSE(OnVolume("kavob@ckup"));
        EXPECT_TRUE(Boot().at("zImage").contents == PatchFile("zImage"));
    }
    ExpectReleased(r);
}

INSTANTIATE_TEST_SUITE_P(Run, PlantedBackup, ::testing::ValuesIn(kPlanted), CaseName());

// While the payload is decompressed, after the boot partition took the new
// images, another user renames root's backup away and puts their own
// directory (their kernel, a manifest that matches it) at its name; the
// decompression then fails and the run rolls back. The rollback restores
// root's backup, and their directory stays as they left it. (The patch lies
// outside the volume: a patch directory on a volume every user may write is
// refused before the run starts.)
TEST_F(UpdateRun, BackupSwappedDuringTheRunIsNeverRestored)
{
    const sandbox::RunResult r = Run(
        {.patch = [](sandbox::Patch &p) { p.dir = "/opt/@autoupdate"; },
         .before =
             [](sandbox::Sandbox &box) {
                 ASSERT_EQ(chmod(box.hostPath("/volume1").c_str(), 0777), 0);
                 ASSERT_EQ(box.runCommand({"/usr/bin/cp", "-p", "/usr/bin/xz", "/usr/lib/xz.real"}).exitStatus, 0);
                 // The decompression of the archive is where they act.
                 box.writeFile("/usr/bin/xz",
                               sandbox::File::executable(
                                   "#!/bin/sh\n"
                                   "case \"$*\" in *hda1.tgz*) ;; *) exec /usr/lib/xz.real \"$@\";; esac\n"
                                   "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c '"
                                   "cd /volume1 && mv kavob@ckup roots && mkdir kavob@ckup && "
                                   "echo their kernel > kavob@ckup/zImage; "
                                   "for f in roots/*; do [ \"$f\" = roots/zImage ] || cp \"$f\" kavob@ckup/; done; "
                                   "grep -v zImage roots/checksum.kavo > kavob@ckup/checksum.kavo'\n"
                                   "exit 1\n"));
             },
         .args = {"-x"}});
    EXPECT_EQ(r.exitStatus, 26) << AllMessages();
    ExpectBootAsBefore();
    EXPECT_NE(Boot().at("zImage").contents, "their kernel\n");
    EXPECT_EQ(box_->readFile(std::string(kBackup) + "/zImage"), "their kernel\n");
    struct stat st;
    ASSERT_EQ(stat(box_->hostPath(kBackup).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    ExpectReleased(r);
}

}  // namespace
}  // namespace run_env
