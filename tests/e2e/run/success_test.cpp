// A whole update run that succeeds, end to end: the real updater started from
// its patch directory applies the patch to the simulated appliance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_env.h"

namespace run_env {
namespace {

// The records between "C" 0 and "C" 70 while the archive is decompressed:
// each under "C", never above 70, never falling.
void ExpectDecompressionRecords(const std::vector<std::string> &records, size_t from, size_t to)
{
    int last = 0;
    for (size_t i = from; i < to; ++i) {
        ASSERT_EQ(records[i].substr(0, 2), "C:") << records[i];
        const int value = std::stoi(records[i].substr(2));
        EXPECT_GE(value, last) << records[i];
        EXPECT_LE(value, 70) << records[i];
        last = value;
    }
}

TEST_F(UpdateRun, AppliesThePatchEndToEnd)
{
    const sandbox::RunResult r = Run({.args = {"-x"}});
    ASSERT_EQ(r.exitStatus, 0) << AllMessages() << r.err;

    // The progress, record by record.
    const std::vector<std::string> flash = {"A:10", "P:0",  "P:10", "P:30",  "P:40",
                                            "P:60", "P:70", "P:80", "P:100", "C:0"};
    ASSERT_GE(records_.size(), flash.size() + 4) << ::testing::PrintToString(records_);
    EXPECT_EQ(std::vector<std::string>(records_.begin(), records_.begin() + flash.size()), flash);
    const std::vector<std::string> tail = {"C:70", "C:100", "R:0", "R:0"};
    EXPECT_EQ(std::vector<std::string>(records_.end() - 4, records_.end()), tail);
    ExpectDecompressionRecords(records_, flash.size(), records_.size() - 4);
    EXPECT_EQ(r.progress.substr(0, 4), "R:0:");

    // The boot partition holds the new images and a manifest that verifies;
    // the installed system's version record and the old manifest are gone from it.
    const sandbox::FileTree boot = Boot();
    for (const char *image : {"zImage", "rd.gz", "grub_cksum.kavo"}) {
        ASSERT_TRUE(boot.count(image)) << image;
        EXPECT_EQ(boot.at(image).contents, PatchFile(image)) << image;
    }
    EXPECT_FALSE(boot.count("VERSION"));
    EXPECT_FALSE(boot.count("hda1.tgz"));
    EXPECT_TRUE(Verifies("/dev/kavoboot2"));

    // The staged archive is the tar the patch carried, and its record verifies.
    EXPECT_EQ(box_->readFile("/volume1/KavoUpgrade.tar"), box_->readFile(kArchiveSource));
    EXPECT_TRUE(box_->exists("/volume1/checksum.kavo"));
    boot_probe::Facts staged = boot_probe::Inside(*box_, [](boot_probe::Facts &f) {
        f["verify"] = std::to_string(KAVOBootVerifyPatch("/volume1"));
    });
    EXPECT_EQ(staged["verify"], "0");
    EXPECT_TRUE(OnVolume("KavoUpgradePackages/demo.spk"));
    EXPECT_TRUE(OnVolume("KavoUpgradeIndexdb.txz"));
    EXPECT_TRUE(OnVolume("KavoUpgradeKavohdpackImg.txz"));

    // The recover patch verifies; the backup of the boot images is gone.
    EXPECT_TRUE(RecoverPatchVerifies());
    EXPECT_FALSE(OnVolume("kavob@ckup"));

    // The history: the start, the accepted upgrade path, the success.
    std::vector<std::string> history;
    for (const std::string &line : Split(r.history)) history.push_back(line.substr(line.find('\t') + 1));
    EXPECT_EQ(history,
              (std::vector<std::string>{"Start of the update...", "Upgrade from version 7.1.42661 to version 7.2.43200",
                                        "Congratulations!! The update has been completed!!"}));
    EXPECT_TRUE(Logged("==== Finish flash update ===="));
    ExpectReleased(r);
}

}  // namespace
}  // namespace run_env
