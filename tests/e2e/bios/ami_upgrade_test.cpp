// The BIOS job (updater -b DIR) on machines with the legacy boot-loader
// layout, end to end: the AMI flasher and driver chosen by machine and
// kernel release, the ROM-id rules read back through the key reader, the
// family-1 image, the flash runs, and what a bad query answer does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <ostream>
#include <string>
#include <vector>

#include "bios_test_env.h"
#include "common/updater_run.h"
#include "firmware/updater_bios.h"
#include "support/case_name.h"

namespace {

using namespace bios_env;

// One kernel row: the machine and release given to uname, whether the system holds its own copy of
// the driver, the file the job's driver link should point at, and the flasher program the three
// recorded calls should name.
struct DriverCase {
    const char *name;
    const char *machine;
    const char *release;
    bool systemDriver;   // "/lib/modules/amifldrv_mod.o" on the system
    const char *driver;  // what "amifldrv_mod.o" leads to
    const char *flasher;
};

// Google Test finds this overload by argument-dependent lookup and uses it to print the parameter,
// so a failure names the row instead of dumping every field.
void PrintTo(const DriverCase &c, std::ostream *os) { *os << c.name; }

class AmiDriver : public BiosJob, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(AmiDriver, FollowsTheKernelRelease)
{
    const DriverCase &c = GetParam();
    // Only the appliance changes here; the base patch carries every driver build, so the uname
    // values and the system copy alone decide which build is linked.
    const sandbox::RunResult r = Run({[&](sandbox::Appliance &a) {
        a.uname = sandbox::Appliance::Uname{c.machine, c.release};
        if (c.systemDriver) a.files["/lib/modules/amifldrv_mod.o"] = Module("amifldrv", "system");
    }});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The job makes amifldrv_mod.o in the patch directory a symbolic link, and this reads its
    // target back.
    EXPECT_EQ(PatchLink("amifldrv_mod.o"), c.driver);
    const std::string flasher = std::string("./") + c.flasher;
    // Each row expects the same three calls in this order, with the flasher named relative to the
    // patch directory.
    EXPECT_EQ(Calls(*box_),
              (std::vector<std::string>{flasher + " /s", flasher + " bios.ROM /u", flasher + " bios.ROM /p /b /n /x"}));
    // The base machine reports id 305 and the base image 306, so every row flashes and the
    // installed id ends as 306.
    EXPECT_EQ(InstalledId(), "306");
    // The log drops the line's own newline.
    EXPECT_EQ(Logged("updater_bios.cpp Kernel Version: " + std::string(c.release)), std::string(c.machine) == "x86_64");
    EXPECT_TRUE(Logged("updater_bios.cpp BIOS upgrade finished!"));
}

// A listed release takes its own build even when the system has a driver (Kernel31077). Any other
// release takes amifldrv_mod64.o whether or not the system has one (the two OtherRelease rows). On
// i686 the 32-bit driver and flasher are chosen whatever the release.
INSTANTIATE_TEST_SUITE_P(
    Releases, AmiDriver,
    ::testing::Values(
        DriverCase{"Kernel2632", "x86_64", "2.6.32.12", false, "amifldrv_mod64_2_6_32.o", "afulnx_26_64"},
        DriverCase{"Kernel3211", "x86_64", "3.2.11-kavo", false, "amifldrv_mod64_3_2_11.o", "afulnx_26_64"},
        DriverCase{"Kernel3240", "x86_64", "3.2.40", false, "amifldrv_mod64_3_2_40.o", "afulnx_26_64"},
        DriverCase{"Kernel31035", "x86_64", "3.10.35", false, "amifldrv_mod64_3_10_35.o", "afulnx_26_64"},
        DriverCase{"Kernel31077", "x86_64", "3.10.77", true, "amifldrv_mod64_3_10_77.o", "afulnx_26_64"},
        // Any other release: the generic build, unless the system has its own driver.
        DriverCase{"OtherRelease", "x86_64", "4.4.59+", false, "amifldrv_mod64.o", "afulnx_26_64"},
        DriverCase{"OtherReleaseSystemDriver", "x86_64", "4.4.59+", true, "amifldrv_mod64.o", "afulnx_26_64"},
        DriverCase{"ThirtyTwoBit", "i686", "3.10.77", true, "amifldrv_mod32.o", "afulnx_26_32"}),
    CaseName());

// With an unlisted release and a system driver the link is a chain of two: amifldrv_mod.o leads to
// amifldrv_mod64.o, which has itself been turned into a link to the system's
// /lib/modules/amifldrv_mod.o.
TEST_F(BiosJob, OtherReleaseLinksTheGenericBuildToTheSystemsDriver)
{
    const sandbox::RunResult r = Run({[](sandbox::Appliance &a) {
        a.uname = sandbox::Appliance::Uname{"x86_64", "4.4.59+"};
        a.files["/lib/modules/amifldrv_mod.o"] = Module("amifldrv", "system");
    }});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(PatchLink("amifldrv_mod.o"), "amifldrv_mod64.o");
    EXPECT_EQ(PatchLink("amifldrv_mod64.o"), "/lib/modules/amifldrv_mod.o");
}

// One patch file removed for a given machine and release, and the updater_bios.cpp message that
// should report it.
struct MissingCase {
    const char *name;
    const char *machine;
    const char *release;
    const char *missing;  // patch file left out
    const char *logged;
};

void PrintTo(const MissingCase &c, std::ostream *os) { *os << c.name; }

class AmiMissingFile : public BiosJob, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(AmiMissingFile, FailsBeforeTheFlasherRuns)
{
    const MissingCase &c = GetParam();
    const sandbox::RunResult r = Run({[&](sandbox::Appliance &a) {
                                          a.uname = sandbox::Appliance::Uname{c.machine, c.release};
                                      },
                                      [&](sandbox::Patch &p) { p.files.erase(c.missing); }});
    // 21 is the status these tests expect whenever the BIOS step fails, together with
    // updater.cpp's failure line.
    EXPECT_EQ(r.exitStatus, 21);
    EXPECT_TRUE(Logged(std::string("updater_bios.cpp ") + c.logged)) << ::testing::PrintToString(messages_);
    EXPECT_TRUE(Logged("updater.cpp fail to upgrade BIOS"));
    // No call is recorded, not even the first /s call, so every needed file is checked before any
    // flasher runs.
    EXPECT_EQ(Calls(*box_), std::vector<std::string>{});
    // The driver link is not made either when a file is missing.
    EXPECT_FALSE(box_->exists(std::string(kPatchDir) + "/amifldrv_mod.o"));
}

// The image, a listed driver and the flasher are all reported as a missing file with the release
// appended. A missing generic driver is reported as a missing kernel module with its name in
// brackets. On i686 the message carries no suffix.
INSTANTIATE_TEST_SUITE_P(
    Files, AmiMissingFile,
    ::testing::Values(
        MissingCase{"Image", "x86_64", "3.10.77", "bios.ROM", "Bios upgrade needed file is not exist for 3.10.77"},
        MissingCase{"ListedDriver", "x86_64", "3.2.40", "amifldrv_mod64_3_2_40.o",
                    "Bios upgrade needed file is not exist for 3.2.40"},
        MissingCase{"Flasher", "x86_64", "2.6.32", "afulnx_26_64", "Bios upgrade needed file is not exist for 2.6.32"},
        MissingCase{"GenericImage", "x86_64", "5.10.55", "bios.ROM",
                    "Bios upgrade needed file is not exist for 5.10.55"},
        MissingCase{"GenericDriver", "x86_64", "5.10.55", "amifldrv_mod64.o",
                    "Bios upgrade needed kernel module is not exist [amifldrv_mod64.o]"},
        MissingCase{"ThirtyTwoBitDriver", "i686", "3.10.77", "amifldrv_mod32.o",
                    "Bios upgrade needed file is not exist"},
        MissingCase{"ThirtyTwoBitFlasher", "i686", "3.10.77", "afulnx_26_32", "Bios upgrade needed file is not exist"}),
    CaseName());

// The installed BIOS, the image, and what the job does with them.
struct RomCase {
    const char *name;
    const char *installed;  // bios.conf
    std::string image;      // bios.ROM
    // The job's exit status; 21 marks failure and must match updater.cpp's failure line.
    int exitStatus;
    // The exact recorded flasher calls, in order.
    std::vector<std::string> calls;
    const char *installedAfter;  // the BIOS's id afterwards
    const char *logged;          // a line of updater_bios.cpp, or null
};

void PrintTo(const RomCase &c, std::ostream *os) { *os << c.name; }

class AmiRomId : public BiosJob, public ::testing::WithParamInterface<RomCase> {};

TEST_P(AmiRomId, DecidesWhetherToFlash)
{
    const RomCase &c = GetParam();
    // Both callbacks replace whole files. bios.conf holds the installed rom_id and, in some rows,
    // flash_status or query_status lists that the rows below use to make individual calls fail.
    // The patch's bios.ROM holds the image's id.
    const sandbox::RunResult r = Run({[&](sandbox::Appliance &a) { a.files[kBiosConf] = c.installed; },
                                      [&](sandbox::Patch &p) { p.files["bios.ROM"] = c.image; }});
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(Calls(*box_), c.calls);
    EXPECT_EQ(InstalledId(), c.installedAfter);
    if (c.logged) {
        EXPECT_TRUE(Logged(std::string("updater_bios.cpp ") + c.logged)) << ::testing::PrintToString(messages_);
    }
    // The failure line from updater.cpp must appear exactly when the step fails, and be absent on
    // every path that exits 0.
    EXPECT_EQ(Logged("updater.cpp fail to upgrade BIOS"), c.exitStatus == 21);
}

// Both queries and then nothing: the path taken when there is nothing to flash and when the
// platform check refuses.
const std::vector<std::string> kQueries = {kQueryOld, kQueryNew};
const std::vector<std::string> kQueriesAndFlash = {kQueryOld, kQueryNew, kFlash};
// Two queries and three flash attempts: the most that any row below records.
const std::vector<std::string> kThreeFlashes = {kQueryOld, kQueryNew, kFlash, kFlash, kFlash};

// 305 to 306 flashes, while an equal or lower image id leaves the BIOS alone and exits 0. 250
// against 310 is refused with 21. With flash_status "1 1" two attempts fail and the third
// succeeds. With "1 1 1 0" all three fail, and the fourth entry is never used. With a
// seven-character prefix, 3050000999 against 3050001000 compares 3050000 with 3050001 and flashes.
// 3050000111 against 3050000999 compares 3050000 with itself, so nothing is flashed.
INSTANTIATE_TEST_SUITE_P(
    Ids, AmiRomId,
    ::testing::Values(RomCase{"Newer", "rom_id=\"305\"\n", Image("306"), 0, kQueriesAndFlash, "306",
                              "BIOS upgrade finished!"},
                      RomCase{"Same", "rom_id=\"305\"\n", Image("305"), 0, kQueries, "305", nullptr},
                      RomCase{"Older", "rom_id=\"306\"\n", Image("305"), 0, kQueries, "306", nullptr},
                      RomCase{"OtherFamily", "rom_id=\"250\"\n", Image("310"), 21, kQueries, "250",
                              "Platform is not matched, don't upgrade BIOS!! old bios 250, new bios 310"},
                      RomCase{"FailsTwiceThenFlashes", "rom_id=\"305\"\nflash_status=\"1 1\"\n", Image("306"), 0,
                              kThreeFlashes, "306", "BIOS upgrade finished!"},
                      RomCase{"FailsThreeTimes", "rom_id=\"305\"\nflash_status=\"1 1 1 0\"\n", Image("306"), 21,
                              kThreeFlashes, "305", "fail execute afulnx_26_64 bios.ROM"},
                      RomCase{"OldQueryFails",
                              "rom_id=\"305\"\nquery_status=\"1\"\n",
                              Image("306"),
                              21,
                              {kQueryOld},
                              "305",
                              "failed to get old BIOS version"},
                      // Bad answers: an id without digits reads as 0, the family rule stops it.
                      RomCase{"InstalledIdWithoutDigits", "rom_id=\"abc\"\n", Image("306"), 21, kQueries, "abc",
                              "Platform is not matched, don't upgrade BIOS!! old bios 0, new bios 306"},
                      RomCase{"ImageIdWithoutDigits", "rom_id=\"305\"\n", Image("x306"), 21, kQueries, "305",
                              "Platform is not matched, don't upgrade BIOS!! old bios 305, new bios 0"},
                      RomCase{"NoInstalledId", "flash_status=\"0\"\n", Image("306"), 21, kQueries, "",
                              "Platform is not matched, don't upgrade BIOS!! old bios 0, new bios 306"},
                      // No answer for the image keeps the installed id: nothing to do.
                      RomCase{"NoImageId", "rom_id=\"305\"\n", "no id here\n", 0, kQueries, "305", nullptr},
                      RomCase{"EmptyImage", "rom_id=\"305\"\n", "", 0, kQueries, "305", nullptr},
                      // Only the first seven characters count.
                      RomCase{"LongIds", "rom_id=\"3050000999\"\n", Image("3050001000"), 0, kQueriesAndFlash,
                              "3050001000", "BIOS upgrade finished!"},
                      RomCase{"LongIdsSameStart", "rom_id=\"3050000111\"\n", Image("3050000999"), 0, kQueries,
                              "3050000111", nullptr}),
    CaseName());

// An installed id of 150 makes the job use bios100.ROM (id 151): it moves that image over
// bios.ROM, so the recorded calls still name bios.ROM and bios100.ROM is gone afterwards.
TEST_F(BiosJob, FamilyOneTakesItsOwnImage)
{
    const sandbox::RunResult r = Run({[](sandbox::Appliance &a) { a.files[kBiosConf] = Image("150"); }});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(Calls(*box_), (std::vector<std::string>{kQueryOld, kQueryNew, kFlash}));
    EXPECT_EQ(InstalledId(), "151");
    // The family-1 image has replaced the other one for good.
    EXPECT_EQ(PatchFile("bios.ROM"), Image("151"));
    EXPECT_FALSE(box_->exists(std::string(kPatchDir) + "/bios100.ROM"));
}

// Only the /s call is recorded: the job learns the family from the installed id first and then
// finds bios100.ROM missing, before the second query. bios.ROM keeps its base id 306.
TEST_F(BiosJob, FamilyOneWithoutItsImageFails)
{
    const sandbox::RunResult r = Run({[](sandbox::Appliance &a) { a.files[kBiosConf] = Image("150"); },
                                      [](sandbox::Patch &p) { p.files.erase("bios100.ROM"); }});
    EXPECT_EQ(r.exitStatus, 21);
    EXPECT_EQ(Calls(*box_), std::vector<std::string>{kQueryOld});
    EXPECT_TRUE(Logged("updater_bios.cpp Bios upgrade needed file is not exist"));
    EXPECT_EQ(PatchFile("bios.ROM"), Image("306"));
}

// The first run starts with no /dev/mem and expects the job to create character device 1:1 with
// mode 0640. The second run supplies one with mode 0600, and that mode must survive, which shows
// the job did not recreate it.
TEST_F(BiosJob, DevMemIsCreatedOnlyWhenMissing)
{
    Run();
    struct stat st = {};
    ASSERT_EQ(lstat(box_->hostPath("/dev/mem").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(major(st.st_rdev), 1u);
    EXPECT_EQ(minor(st.st_rdev), 1u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    before_ = [](sandbox::Sandbox &box) {
        // chmod after mknod sets the mode exactly, since mknod's mode is reduced by the umask.
        // before_ stays set for the second Run only, because Run rebuilds box_ each time.
        ASSERT_EQ(mknod(box.hostPath("/dev/mem").c_str(), S_IFCHR | 0600, makedev(1, 1)), 0);
        chmod(box.hostPath("/dev/mem").c_str(), 0600);
    };
    EXPECT_EQ(Run().exitStatus, 0);
    ASSERT_EQ(lstat(box_->hostPath("/dev/mem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A patch whose scratch names are links: the queries' output never goes through them.
TEST_F(BiosJob, ScratchFilesInThePatchAreNotWrittenThrough)
{
    // old_bios_ver and new_bios_ver are made links to a file outside the patch and to a path that
    // does not exist. The job must neither change the first nor create the second, while still
    // flashing and removing both names, as Run checks.
    const sandbox::RunResult r = Run({[](sandbox::Appliance &a) { a.files["/etc/precious"] = "keep me\n"; },
                                      [](sandbox::Patch &p) {
                                          p.files["old_bios_ver"] = sandbox::File::symlink("/etc/precious");
                                          p.files["new_bios_ver"] = sandbox::File::symlink("/etc/created");
                                      }});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(InstalledId(), "306");
    EXPECT_EQ(box_->readFile("/etc/precious"), "keep me\n");
    EXPECT_FALSE(box_->exists("/etc/created"));
}

// The skip rule belongs to network installations; the job itself never
// makes that test, so it is driven here inside the sandbox.
struct SkipCase {
    const char *name;
    bool netInstall;
    int build;
    const char *unique;
    // What UPDTBiosUpgrade should return: -1 when the skip rule holds, 1 when it flashes.
    int result;
};

void PrintTo(const SkipCase &c, std::ostream *os) { *os << c.name; }

class SkipRule : public BiosJob, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipRule, AppliesToOldBuildsOfTwoModelsInANetworkInstallation)
{
    const SkipCase &c = GetParam();
    // The sandbox is built here instead of through Run, so the job's function can be called
    // directly with a chosen net-install flag in the run settings.
    sandbox::Appliance a = BaseAppliance();
    a.files["/etc.defaults/VERSION"] = "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"" +
                                       std::to_string(c.build) + "\"\n";
    a.files["/etc.defaults/kavoinfo.conf"] = std::string("unique=\"") + c.unique + "\"\n";
    box_.emplace(a, BasePatch());
    const int result = box_->runFunction(
        [&] {
            UPDT_RUN run{};
            run.blNetInstall = c.netInstall ? 1 : 0;
            // The settings object wraps the call, so the flag set just above is in place while
            // UPDTBiosUpgrade runs.
            const UPDTRunScope settings(&run);
            return UPDTBiosUpgrade() & 0xff;
        },
        kPatchDir);
    EXPECT_EQ(result, c.result & 0xff);
    EXPECT_EQ(Has(Messages(box_->syslog()),
                  "updater_bios.cpp Skip BIOS upgrade, this version will cause Pendrel timeout"),
              c.result == -1);
    // The installed id moves from 305 to 306 only when the function flashed.
    EXPECT_EQ(InstalledId(), c.result == 1 ? "306" : "305");
}

// Build 2378 and earlier are skipped and 2379 is flashed. Only the two unique strings that end in
// "+" are skipped, and without the net-install flag nothing is skipped.
INSTANTIATE_TEST_SUITE_P(Builds, SkipRule,
                         ::testing::Values(SkipCase{"LastSkippedBuild", true, 2378, "veltrana_bromolow_nr8820qv+", -1},
                                           SkipCase{"OtherSkippedModel", true, 2000, "veltrana_bromolow_nr5512qv+", -1},
                                           SkipCase{"FirstFlashedBuild", true, 2379, "veltrana_bromolow_nr8820qv+", 1},
                                           SkipCase{"OtherModel", true, 2378, "veltrana_bromolow_nr8820qv", 1},
                                           SkipCase{"NormalBoot", false, 2378, "veltrana_bromolow_nr8820qv+", 1}),
                         CaseName());

TEST_F(BiosJob, SkipRuleNeverAppliesToTheJob)
{
    // The appliance matches the skip rule's build and model, yet the job run through Run flashes
    // and exits 0.
    const sandbox::RunResult r = Run({[](sandbox::Appliance &a) {
        a.initrd = false;  // even on the network installer
        a.files["/etc.defaults/VERSION"] =
            "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"2378\"\n";
        a.files["/etc.defaults/kavoinfo.conf"] = "unique=\"veltrana_bromolow_nr8820qv+\"\n";
    }});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(InstalledId(), "306");
}

}  // namespace
