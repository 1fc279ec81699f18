// The fixed names the staging steps use in the world-writable "/tmp": what
// another user put there first (a link to a file of the system, a FIFO, a
// directory) is never written, copied or run through, and is moved aside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>

#include "checks/updater_recover.h"
#include "kavo/boot.h"
#include "run/updater_boot_patch.h"
#include "run/updater_post_action.h"
#include "stage_env.h"
#include "support/case_name.h"
#include "support/planted_path.h"

namespace stage_test {
namespace {

using sandbox::File;

// uid 65534, the usual "nobody", owns each planted path so that it is not root's.
constexpr uid_t kNobody = 65534;
// Each Link plant points here; the file must still read kVictimText after the step.
constexpr const char *kVictim = "/var/lib/victim";
constexpr const char *kVictimText = "a file of the system\n";

enum class Plant { Link, Fifo, EmptyDirectory, DirectoryWithFiles };
enum class Step { BootInstall, RecoverBackup, DatabaseDump };

struct PlantCase {
    const char *name;
    Step step;
    Plant plant;
    int result;  // of the step (the dump has none: 0)
};

void PrintTo(const PlantCase &c, std::ostream *os) { *os << c.name; }

// The fixed scratch name the given step uses; the trailing "" is reached only for a value outside
// the enum.
const char *PathOf(Step step)
{
    switch (step) {
    case Step::BootInstall:
        return UPDT_BOOT_MANIFEST_TMP;
    case Step::RecoverBackup:
        return UPDT_RECOVER_MANIFEST_TMP;
    case Step::DatabaseDump:
        return UPDT_DB_DUMP_SCRIPT;
    }
    return "";
}

// Every step gets the victim file and a patch whose manifest lists four names; the recover step
// also gets a system partition, and the dump step build 5873 with a pgsql start script,
// /var/services/pgsql linking to /volume1 and a recording pg_dumpall.
Machine MachineFor(Step step)
{
    Machine m;
    m.files[kVictim] = kVictimText;
    m.patch = {{"zImage", "new kernel\n"}, {"rd.gz", "new ramdisk\n"}, {"grub_cksum.kavo", "new sums\n"}};
    m.manifestNames = {"zImage", "rd.gz", "grub_cksum.kavo", "VERSION"};
    m.boot = {{"zImage", "old kernel\n"}};
    if (step == Step::RecoverBackup) {
        sandbox::Partition system;
        system.sizeKiB = 8192;
        system.files["etc.defaults/VERSION"] = SystemVersion(7200);
        m.systemPartition = system;
    }
    if (step == Step::DatabaseDump) {
        m.build = 5873;
        m.files["/usr/kavo/etc.defaults/rc.sysv/S20pgsql.sh"] = File::executable("#!/bin/sh\nexit 0\n");
        m.files["/var/services/pgsql"] = File::symlink("/volume1");
        m.programs["/usr/bin/pg_dumpall"] = {0, ""};
    }
    return m;
}

class PlantedScratchPath : public StageTest, public ::testing::WithParamInterface<PlantCase> {
protected:
    // Puts the thing at the path inside, owned by another user.
    void PlantAt(const std::string &inside, Plant plant)
    {
        // hostPath gives the host-side path, so the plant is made from outside the sandbox before
        // the step runs.
        const std::string path = sb().hostPath(inside);
        switch (plant) {
        case Plant::Link:
            // A failed ASSERT here only returns from PlantAt; the test body goes on afterwards.
            ASSERT_EQ(symlink(kVictim, path.c_str()), 0);
            break;
        case Plant::Fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
            break;
        case Plant::EmptyDirectory:
        case Plant::DirectoryWithFiles:
            ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
            if (plant == Plant::DirectoryWithFiles) {
                sb().writeFile(inside + "/kept", File("another user's file\n"));
                // The kept file is handed to nobody too, so nothing in the directory is root's.
                ASSERT_EQ(lchown((path + "/kept").c_str(), kNobody, kNobody), 0);
            }
            break;
        }
        // lchown changes the plant itself, never the file a link points to.
        ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0);
    }
};

TEST_P(PlantedScratchPath, IsNeverWrittenThrough)
{
    const PlantCase &c = GetParam();
    const Machine m = MachineFor(c.step);
    Make(m);
    const std::string path = PathOf(c.step);
    PlantAt(path, c.plant);

    // Runs the step as root inside, then classifies the scratch path with lstat, which does not
    // follow a remaining link: "absent", "root's file" for a regular file owned by uid 0, or
    // "other".
    const Facts f = Inside([&](const UPDT_CONTEXT &ctx, Facts &facts) {
        int result = 0;
        if (c.step == Step::BootInstall) {
            // If the boot partition cannot be mounted, no result is recorded and the check that
            // one was fails.
            if (KAVOBootPart2Mount() != 0) return;
            KAVO_BOOT_IMAGE images[KAVO_BOOT_IMAGE_COUNT];
            // The step works on a local copy of the image table.
            std::copy(std::begin(kKavoBootImages), std::end(kKavoBootImages), images);
            result = KAVOBootInitPatch(images, KAVO_BOOT_IMAGE_COUNT);
            // Installing runs only after Init succeeded, and the partition is unmounted either
            // way.
            if (result == 0) result = KAVOBootInstallPatch(images, KAVO_BOOT_IMAGE_COUNT, 0);
            KAVOBootPart2Umount();
        } else if (c.step == Step::RecoverBackup) {
            result = UPDTBackupRecoverPatch(ctx.run);
        } else {
            // The dump returns nothing, so result stays 0.
            UPDTDumpDatabase();
        }
        facts["result"] = std::to_string(result);
        struct stat st;
        facts["after"] = lstat(path.c_str(), &st) != 0           ? "absent"
                         : S_ISREG(st.st_mode) && st.st_uid == 0 ? "root's file"
                                                                 : "other";
    });
    ASSERT_EQ(f.at("exit"), "0");
    ASSERT_TRUE(f.count("result")) << AllMessages();
    EXPECT_EQ(f.at("result"), std::to_string(c.result)) << AllMessages();
    // An unchanged victim shows nothing was written through a link.
    EXPECT_EQ(sb().readFile(kVictim), kVictimText);
    if (c.plant == Plant::DirectoryWithFiles) {
        // What another user keeps there is moved aside whole, never deleted.
        const std::string aside = MovedAsidePath(sb().hostPath(path));
        ASSERT_FALSE(aside.empty()) << AllMessages();
        // Rebuilds the inside path of the moved-aside directory: the directory part of path plus
        // the last component of the host path that MovedAsidePath found.
        const std::string inside = path.substr(0, path.rfind('/') + 1) + aside.substr(aside.rfind('/') + 1);
        EXPECT_EQ(sb().readFile(inside + "/kept"), "another user's file\n");
    }
    // A manifest stays as root's own file; the script is removed after its run.
    EXPECT_EQ(f.at("after"), c.step == Step::DatabaseDump ? "absent" : "root's file");
    // With the plant out of the way the dump must still run: nothing logged as failed and
    // pg_dumpall called.
    if (c.step == Step::DatabaseDump) {
        EXPECT_FALSE(LoggedMatching("Failed to dump")) << AllMessages();
        bool dumped = false;
        // |= over all recorded calls: one call of pg_dumpall is enough.
        for (const auto &call : sb().calls()) dumped |= call.program == "/usr/bin/pg_dumpall";
        EXPECT_TRUE(dumped);
    }
}

// Every case expects 0: each step puts the plant out of its way and still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedScratchPath,
    ::testing::Values(PlantCase{"BootManifestLink", Step::BootInstall, Plant::Link, 0},
                      PlantCase{"BootManifestFifo", Step::BootInstall, Plant::Fifo, 0},
                      PlantCase{"BootManifestDirectory", Step::BootInstall, Plant::EmptyDirectory, 0},
                      // What another user keeps there is moved aside: the step goes on.
                      PlantCase{"BootManifestDirectoryWithFiles", Step::BootInstall, Plant::DirectoryWithFiles, 0},
                      PlantCase{"RecoverManifestLink", Step::RecoverBackup, Plant::Link, 0},
                      PlantCase{"RecoverManifestFifo", Step::RecoverBackup, Plant::Fifo, 0},
                      PlantCase{"RecoverManifestDirectoryWithFiles", Step::RecoverBackup, Plant::DirectoryWithFiles, 0},
                      PlantCase{"DumpScriptLink", Step::DatabaseDump, Plant::Link, 0},
                      PlantCase{"DumpScriptFifo", Step::DatabaseDump, Plant::Fifo, 0},
                      PlantCase{"DumpScriptDirectory", Step::DatabaseDump, Plant::EmptyDirectory, 0}),
    CaseName());

}  // namespace
}  // namespace stage_test
