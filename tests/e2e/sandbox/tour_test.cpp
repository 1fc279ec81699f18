// The tour appliance-sandbox shows: the shell a person opens (its PATH and
// its patch) and the words the demo closes each job with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox.h"
#include "support/case_name.h"
#include "tour.h"

namespace {

constexpr const char *kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The shell's patch is the update run's whole patch, and the README's way of
// following a run works there as written: "updater & updater-watch -p $!".
TEST(TourShell, HasTheToolsOnItsPathAndTheWholeSamplePatch)
{
    const std::unique_ptr<sandbox::Sandbox> run = tour::UpdateRunSandbox();
    sandbox::Sandbox &box = *run;
    sandbox::RunOptions shell;
    shell.cwd = box.patchDir();
    shell.env = {{"PATH", tour::kShellPath}};

    const sandbox::RunResult found = box.runCommand({"/bin/bash", "-c",
                                                     "command -v updater updater-watch kavo-manifest"},
                                                    shell);
    EXPECT_EQ(found.out, "/usr/sbin/updater\n/usr/bin/updater-watch\n/usr/bin/kavo-manifest\n") << found.err;

    for (const char *name : {"zImage", "rd.gz", "hda1.tgz", "grub_cksum.kavo", "bios.ROM", "checksum.kavo"})
        EXPECT_TRUE(box.exists(box.patchDir() + "/" + name)) << name;
    const sandbox::RunResult verified = box.runCommand({"/bin/bash", "-c", "kavo-manifest verify ."}, shell);
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;

    // The run's two five-second waits pass ten times faster.
    shell.env["LD_PRELOAD"] = kFakeTime;
    shell.env["FAKETIME"] = "+0 x10";
    const sandbox::RunResult watched = box.runCommand({"/bin/bash", "-c", "updater & updater-watch -p $!"}, shell);
    EXPECT_EQ(watched.exitStatus, 0) << watched.out << watched.err;
    EXPECT_EQ(watched.progress.substr(0, 4), "R:0:");
}

struct MeaningCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *meaning;
};

const MeaningCase kMeanings[] = {
    {"UpdateRun", {"-x"}, 0, "UPDT_OK: the update run succeeded"},
    {"UpdateRunOnAVolume", {"-g", "-v", "/volume2"}, 0, "UPDT_OK: the update run succeeded"},
    {"Usage", {"-h"}, 0, "UPDT_OK: the identification line and the usage printed"},
    {"UsageStopsTheParser", {"-h", "-b", "/patch"}, 0, "UPDT_OK: the identification line and the usage printed"},
    {"Notice", {"-p"}, 0, "UPDT_OK: the customized reason is empty: no notice to show the user"},
    {"PreHooks", {"-k", "pre"}, 0, "UPDT_OK: the pre-upgrade hooks let the update go on"},
    {"PostHooks", {"-kpost"}, 0, "UPDT_OK: the post-upgrade hooks ran"},
    {"Factory", {"-f", "/patch"}, 0, "UPDT_OK: the factory partition's boot loader is up to date and verified"},
    {"Bios", {"-x", "-b", "/patch"}, 0, "UPDT_OK: the BIOS job is done (flashed when the patch's BIOS is another)"},
    {"RecoverPatchBeforeHooks", {"-k", "pre", "-a", "/"}, 0, "UPDT_OK: the recover patch verifies"},
    {"DiskVersion", {"-d", "/volume1"}, 0, "UPDT_OK: the system on disk may take this patch"},
    // Other codes: the result table's words, every cause of a shared code.
    {"Failure", {"-x"}, 21, "UPDT_ERR_FLASH: BIOS, boot partition, verification or factory partition failure"},
    {"NoticeToShow",
     {"-p"},
     62,
     "UPDT_NOTICE_TO_SHOW: the incompatible-package notice has a reason to show, or could not be made"},
    {"SharedCode",
     {"-x"},
     16,
     "UPDT_ERR_INSTALL_IMAGES: the boot images cannot be installed; or UPDT_ERR_NO_SPACE: no room on the system "
     "partition or on the data volumes"},
    {"NotInTheTable", {"-k", "pre"}, 77, ""},
    // Causes the table gives for other jobs are left out.
    {"OptionError", {"-k", "middle"}, 255, "UPDT_FAILED: option error"},
    {"RecoverPatchFails", {"-a", "/"}, 255, "UPDT_FAILED: option error; the recover patch does not verify (-a)"},
    {"DiskVersionRefused", {"-d", "/volume1"}, 255, "UPDT_FAILED: option error; -d outside a network installation"},
};

class TourJobMeaning : public testing::TestWithParam<MeaningCase> {};

TEST_P(TourJobMeaning, FitsTheJob)
{
    EXPECT_EQ(tour::JobMeaning(GetParam().args, GetParam().status), GetParam().meaning);
}

INSTANTIATE_TEST_SUITE_P(Jobs, TourJobMeaning, testing::ValuesIn(kMeanings), CaseName());

}  // namespace
