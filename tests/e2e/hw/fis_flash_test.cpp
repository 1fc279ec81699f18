// Raw flash update on a FIS board, called inside the sandbox: the plan from
// the FIS directory and the patch's images, the backup, the erase-block moves,
// writes and the rollback, checked on the flash byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "e2e/hw/flash_board.h"
#include "e2e/hw/hw_sandbox.h"
#include "sandbox.h"

namespace {

using flash_test::Devices;
using flash_test::Join;
using flash_test::Plan;
using flash_test::PlanEntry;
using flash_test::Records;
using flash_test::Slice;
using flash_test::Writes;
using hw_test::CountLines;
using hw_test::Probe;
using hw_test::ProbeRun;

// Erase-block size of the simulated board. Every partition offset and size below is a multiple of
// it, and the plan counts space in these blocks.
constexpr uint32_t kErase = 4096;

// The plan's partitions are /dev/mtd0..7 in the plan's order; the boot
// loader, its configuration and the FIS directory follow.
const std::vector<sandbox::FlashPartition> kPartitions = {
    {"zImage", 0x4000, 0x4000, 0x3000},        {"rd.gz", 0x8000, 0x6000, 0x2000},
    {"vendor", 0xE000, 0x2000, 0x800},         {"grub_cksum.kavo", 0x10000, 0x2000, 0x100},
    {"hda1.tgz", 0x12000, 0x4000, 0x1000},     {"updater", 0x16000, 0x2000, 0x1000},
    {"VERSION", 0x18000, 0x1000, 0x80},        {"checksum.kavo", 0x19000, 0x1000, 0x80},
    {"RedBoot", 0x0, 0x4000, 0x3000},          {"RedBoot Config", 0x1A000, 0x1000, 0x100},
    {"FIS Directory", 0x1B000, 0x1000, 0x400},
};
// 0x1C000 bytes is 28 erase blocks; the FIS directory's partition ends exactly here.
constexpr uint64_t kFlashSize = 0x1C000;

// Builds the board from the partition list, the flash size and the erase block.
sandbox::Board FisBoard() { return flash_test::Board(kPartitions, kFlashSize, kErase, false); }

// Each named image is a pattern of the given size. The map iterates names in sorted order, so
// seeds 101, 102 and on follow that order and no two images are alike.
sandbox::Patch WithImages(const std::map<std::string, std::size_t> &sizes)
{
    sandbox::Patch patch;
    patch.withUpdater = false;  // the updater's own file would be taken for an image
    unsigned seed = 100;
    for (const auto &[name, size] : sizes) patch.files[name] = flash_test::Pattern(size, ++seed);
    return patch;
}

// The flash steps with the board's FIS directory and devices.
ProbeRun Flash(sandbox::Sandbox &box, const sandbox::Board &board, const std::vector<std::string> &steps,
               const std::vector<sandbox::FlashPartition> &records = kPartitions)
{
    // The probe runs with the patch directory as its working directory.
    sandbox::RunOptions inPatch;
    inPatch.cwd = box.patchDir();
    // Argument order: "flash", the board's device mappings, the FIS records, then the steps. The
    // ProbeRun gives each step's result by name.
    return Probe(box, Join(Join(Join({"flash"}, Devices(board)), Records(records)), steps), inPatch);
}

// The plan of the board's partitions when no image is written.
std::vector<PlanEntry> Untouched()
{
    // Plan fields by position: partition, image, offset, size, data length, spare blocks, blocks
    // gained (negative when given away), and write flag.
    std::vector<PlanEntry> plan;
    // The vendor partition's image is named "vender", as the missing-image log line and the
    // reserved-partition test expect.
    const char *images[] = {"zImage",   "rd.gz",   "vender",  "grub_cksum.kavo",
                            "hda1.tgz", "updater", "VERSION", "checksum.kavo"};
    for (int i = 0; i < 8; ++i) {
        const auto &p = kPartitions[static_cast<size_t>(i)];
        // Blocks the current data needs, rounded up. zImage's 0x3000 bytes need 3 of its 4 blocks,
        // leaving 1 spare; rd.gz's 0x2000 need 2 of 6, leaving 4.
        const int needed = static_cast<int>((p.dataLength + kErase - 1) / kErase);
        plan.push_back(
            {p.name, images[i], p.offset, p.size, p.dataLength, static_cast<int>(p.size / kErase) - needed, 0, 0});
    }
    return plan;
}

// Overwrites only image.size() bytes at the offset and leaves the rest of the partition as it was;
// flash is taken by value.
std::string WithImageAt(std::string flash, uint64_t offset, const std::string &image)
{
    return flash.replace(offset, image.size(), image);
}

TEST(FisFlash, PlanWhereEveryImageFitsAndItsWrite)
{
    const sandbox::Board board = FisBoard();
    // zImage's 12000 bytes need 3 of 4 blocks (spare 1) and rd.gz's 5000 need 2 of 6 (spare 4).
    // Both fit, so nothing is repartitioned.
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({{"zImage", 12000}, {"rd.gz", 5000}}));
    const std::string before = box.flash();
    const ProbeRun run = Flash(box, board, {"init", "backup", "msys-patch"});
    EXPECT_EQ(run["init"], "0");
    EXPECT_EQ(run["backup"], "0");
    EXPECT_EQ(run["msys-patch"], "0");
    EXPECT_EQ(run["repartitioned"], "0");

    std::vector<PlanEntry> expected = Untouched();
    expected[0] = {"zImage", "zImage", 0x4000, 0x4000, 12000, 1, 0, 1};
    expected[1] = {"rd.gz", "rd.gz", 0x8000, 0x6000, 5000, 4, 0, 1};
    EXPECT_EQ(Plan(run), expected);
    EXPECT_EQ(CountLines(run.run.syslog,
                         R"(^UPDTInitPatchInfo\(\d+\): flashsize = 0x0001C000, eraseblock = 0x00001000$)"),
              1u);
    EXPECT_EQ(CountLines(run.run.syslog, R"(^UPDTInitPatchInfo\(\d+\): PATCHINFO: part\[)"), 8u);
    // "vender" is planned but absent from the patch, and is logged once.
    EXPECT_EQ(CountLines(run.run.syslog, R"(file \[vender\] not included in the patch package $)"), 1u);

    // Every partition was backed up as it was.
    for (const auto &p : kPartitions)
        EXPECT_TRUE(box.readFile(box.patchDir() + "/b@ckup/mtd_" + p.name) == Slice(before, p)) << p.name;
    // Only the two images were written, each at its partition's start.
    const std::string zImage = box.readFile(box.patchDir() + "/zImage");
    const std::string rdgz = box.readFile(box.patchDir() + "/rd.gz");
    // Each written partition holds its new image at the start followed by its old bytes; every
    // other byte is unchanged.
    EXPECT_TRUE(box.flash() == WithImageAt(WithImageAt(before, 0x4000, zImage), 0x8000, rdgz));
    // Eight planned partitions, two written, six skipped.
    EXPECT_EQ(CountLines(run.run.syslog, R"(^UPDTMSysDoPatch: skip updating \[)"), 6u);
    EXPECT_EQ(run.run.progress.substr(0, 5), "P:70:");
}

TEST(FisFlash, GrownImageTakesBlocksFromThePartitionWithTheMostToSpare)
{
    const sandbox::Board board = FisBoard();
    // zImage's 24000 bytes need 6 blocks but it has 4. rd.gz spares 4, hda1.tgz (0x1000 bytes in
    // 0x4000) spares 3, and vendor spares 1.
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({{"zImage", 24000}, {"rd.gz", 5000}}));
    const ProbeRun run = Flash(box, board, {"init", "adjust"});
    EXPECT_EQ(run["adjust"], "0");
    // rd.gz spares four blocks (hda1.tgz three): zImage takes two of them,
    // and rd.gz starts two blocks later; the partitions behind stay.
    std::vector<PlanEntry> expected = Untouched();
    expected[0] = {"zImage", "zImage", 0x4000, 0x6000, 24000, 0, 2, 1};
    expected[1] = {"rd.gz", "rd.gz", 0xA000, 0x4000, 5000, 2, -2, 1};
    EXPECT_EQ(Plan(run), expected);

    // This board's driver cannot partition the flash again: nothing is written.
    const std::string before = box.flash();
    // A second init, backup and msys-patch in the same sandbox tries to apply the grown plan.
    const ProbeRun write = Flash(box, board, {"init", "backup", "msys-patch"});
    EXPECT_EQ(write["msys-patch"], "-1");
    EXPECT_EQ(CountLines(write.run.syslog, R"(NEED RE-PARTITION!!$)"), 1u);
    EXPECT_EQ(CountLines(write.run.syslog, R"(failed to format, errno = 25$)"), 1u);
    EXPECT_EQ(CountLines(write.run.syslog, R"(fail to resize$)"), 1u);
    // Writes counts no write after the failed resize, and the flash matches the copy taken before.
    EXPECT_EQ(Writes(box), 0u);
    EXPECT_TRUE(box.flash() == before);
}

TEST(FisFlash, ReservedPartitionIsNeverWrittenNorADonor)
{
    const sandbox::Board board = FisBoard();
    // Every partition but the reserved one is full: zImage needs one block
    // that only the vendor partition could give.
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({{"vender", 4096},
                                                                        {"zImage", 20000},
                                                                        {"rd.gz", 24576},
                                                                        {"grub_cksum.kavo", 8192},
                                                                        {"hda1.tgz", 16384},
                                                                        {"updater", 8192},
                                                                        {"VERSION", 4096},
                                                                        {"checksum.kavo", 4096}}));
    // rd.gz 24576, hda1.tgz 16384, grub_cksum.kavo 8192, updater 8192, VERSION 4096 and
    // checksum.kavo 4096 fill their partitions exactly. zImage's 20000 bytes need 5 blocks of its
    // 4, a balance of -1.
    const ProbeRun run = Flash(box, board, {"init", "adjust"});
    EXPECT_EQ(run["init"], "0");
    EXPECT_EQ(run["adjust"], "-1");
    EXPECT_EQ(CountLines(run.run.syslog, R"(partition \[vendor\] is reserved, \[vender\] not written$)"), 1u);
    EXPECT_EQ(CountLines(run.run.syslog, R"(^ErrUPDTAdjustPartitionSize\(\d+\): negative balance$)"), 1u);
    const std::vector<PlanEntry> plan = Plan(run);
    ASSERT_EQ(plan.size(), 8u);
    // The vender image is not written. The vendor entry keeps its old data length 0x800 and the 1
    // spare block it may not give away.
    EXPECT_EQ(plan[2], (PlanEntry{"vendor", "vender", 0xE000, 0x2000, 0x800, 1, 0, 0}));
    // The failed move left the plan as it was.
    EXPECT_EQ(plan[0], (PlanEntry{"zImage", "zImage", 0x4000, 0x4000, 20000, -1, 0, 1}));

    // The reserved check ignores case but needs the whole name: vendor2 and the boot loader's
    // partition are not reserved.
    for (const auto &[name, reserved] : std::vector<std::pair<std::string, std::string>>{
             {"VENDOR", "1"}, {"redboot config", "1"}, {"fis DIRECTORY", "1"}, {"RedBoot", "0"}, {"vendor2", "0"}})
        EXPECT_EQ(Flash(box, board, {"reserved=" + name})["reserved"], reserved) << name;
}

// rd.gz needs a block more; hda1.tgz, behind the vendor partition, has the
// most to spare. Moving it would shift the vendor partition, which this
// board's writer never writes: the plan is refused as it was.
TEST(FisFlash, BlocksNeverMoveAcrossTheReservedPartition)
{
    const sandbox::Board board = FisBoard();
    // zImage's 16384 bytes fill its 4 blocks, and rd.gz's 28672 need 7 of 6. zImage is the only
    // partition ahead of vendor and has nothing to spare; hda1.tgz spares 3, the most.
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({{"zImage", 16384}, {"rd.gz", 28672}}));
    const ProbeRun run = Flash(box, board, {"init", "adjust"});
    EXPECT_EQ(run["init"], "0");
    EXPECT_EQ(run["adjust"], "-1");
    EXPECT_EQ(CountLines(
                  run.run.syslog,
                  R"(^ErrUPDTAdjustPartitionSize\(\d+\): blocks would move across the reserved partition \[vendor\]$)"),
              1u);
    std::vector<PlanEntry> expected = Untouched();
    expected[0] = {"zImage", "zImage", 0x4000, 0x4000, 16384, 0, 0, 1};
    // The refusal leaves rd.gz at -1 spare with no blocks moved.
    expected[1] = {"rd.gz", "rd.gz", 0x8000, 0x6000, 28672, -1, 0, 1};
    EXPECT_EQ(Plan(run), expected);
}

// A board with six partitions: the plan ends at its seventh entry, which
// has no name; the eighth names a partition the board does not have.
TEST(FisFlash, APlanOfSixPartitionsEndsAtItsFirstEntryWithoutName)
{
    std::vector<sandbox::FlashPartition> partitions = kPartitions;
    partitions.erase(partitions.begin() + 6, partitions.begin() + 8);  // VERSION, checksum.kavo
    const sandbox::Board board = flash_test::Board(partitions, kFlashSize, kErase, false);
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({{"zImage", 24000}, {"rd.gz", 5000}}));
    sandbox::RunOptions inPatch;
    inPatch.cwd = box.patchDir();
    // "--plan-end 6" makes the seventh plan entry the one without a name.
    const ProbeRun run = Probe(box,
                               Join(Join(Join({"flash", "--plan-end", "6"}, Devices(board)), Records(partitions)),
                                    {"init", "adjust"}),
                               inPatch);
    EXPECT_EQ(run["init"], "0");
    EXPECT_EQ(run["adjust"], "0");
    EXPECT_EQ(CountLines(run.run.syslog, R"(^UPDTInitPatchInfo\(\d+\): PATCHINFO: part\[)"), 6u);
    // The unnamed entry is never logged as a null string.
    EXPECT_EQ(CountLines(run.run.syslog, R"(\(null\))"), 0u);
    const std::vector<PlanEntry> plan = Plan(run);
    ASSERT_EQ(plan.size(), 8u);
    std::vector<PlanEntry> expected = Untouched();
    expected[0] = {"zImage", "zImage", 0x4000, 0x6000, 24000, 0, 2, 1};
    expected[1] = {"rd.gz", "rd.gz", 0xA000, 0x4000, 5000, 2, -2, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(plan[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]) << i;
    // Entries past the end are reported with every field unset or zero.
    EXPECT_EQ(plan[6], (PlanEntry{"(none)", "(none)", 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(plan[7], (PlanEntry{"checksum.kavo", "checksum.kavo", 0, 0, 0, 0, 0, 0}));
}

TEST(FisFlash, NamesAreComparedWithoutRegardToCase)
{
    const sandbox::Board board = FisBoard();
    std::vector<sandbox::FlashPartition> records = kPartitions;
    // Upper-cases every record's name, so the lookups below match only if case is ignored.
    for (auto &r : records) {
        for (char &c : r.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({{"zImage", 12000}}));
    // Mixed-case lookups: ZiMaGe must find index 0, and "fis directory" the eleventh record's
    // device, /dev/mtd10.
    const ProbeRun run = Flash(box, board, {"init", "idx=ZiMaGe", "device=fis directory"}, records);
    EXPECT_EQ(run["init"], "0");
    EXPECT_EQ(run["idx"], "0");
    EXPECT_EQ(run["device"], "/dev/mtd10");
    const std::vector<PlanEntry> plan = Plan(run);
    ASSERT_EQ(plan.size(), 8u);
    EXPECT_EQ(plan[0], (PlanEntry{"zImage", "zImage", 0x4000, 0x4000, 12000, 1, 0, 1}));
}

TEST(FisFlash, ImageLargerThanTheFlashIsRefusedBeforeAnythingIsWritten)
{
    const sandbox::Board board = FisBoard();
    // 204800 bytes against a 0x1C000-byte flash; 204800 / 4096 gives the 50 blocks the refusal
    // line reports.
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({{"zImage", 200 * 1024}}));
    const std::string before = box.flash();
    const ProbeRun run = Flash(box, board, {"init", "backup", "msys-patch"});
    EXPECT_EQ(run["init"], "-1");
    // Init failed, so the probe reports no result for backup.
    EXPECT_EQ(run["backup"], "(none)");
    EXPECT_EQ(CountLines(run.run.syslog, R"(the binary size exceeds flash size limit\(total = 50\)$)"), 1u);
    EXPECT_EQ(Writes(box), 0u);
    EXPECT_TRUE(box.flash() == before);
}

TEST(FisFlash, FailedWriteIsRolledBackByteForByte)
{
    sandbox::Board board = FisBoard();
    // /dev/mtd1 is rd.gz's device, and this write fails there with EIO.
    board.failures = {{"/dev/mtd1", "write", 4096, EIO, 1}};  // the rollback's write goes through
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({{"zImage", 12000}, {"rd.gz", 5000}}));
    const std::string before = box.flash();
    // The step after "--on-failure" runs because msys-patch failed; the rollback copies the
    // backups back.
    const ProbeRun run = Flash(box, board, {"init", "backup", "msys-patch", "--on-failure", "msys-rollback"});
    EXPECT_EQ(run["msys-patch"], "-1");
    EXPECT_EQ(run["msys-rollback"], "0");
    EXPECT_EQ(CountLines(run.run.syslog, R"(UPDTMSysDoPatch\(\d+\): failed to execute cmd=\[/bin/dd if=".*/rd\.gz" )"
                                         R"(of="/dev/mtd1" bs=16384\], ret = 1$)"),
              1u);
    // Each of the eight planned partitions is restored from its backup.
    EXPECT_EQ(CountLines(run.run.syslog, R"(^UPDTMSysRollBack\(\d+\): command=\[/bin/dd if=".*/b@ckup/mtd_)"), 8u);
    EXPECT_TRUE(box.flash() == before);
}

TEST(FisFlash, BadPartitionTablesAreRefusedWithoutAWrite)
{
    struct Case {
        const char *name;
        std::size_t index;
        sandbox::FlashPartition record;
        const char *line;
    };
    // rd.gz moved to 0x7000 overlaps zImage's 0x4000..0x8000. updater gets size 0. VERSION gets
    // 0x2000 bytes of data in 0x1000. checksum.kavo sits at 0xFFFFF000, where its end passes 32
    // bits.
    const std::vector<Case> cases = {
        {"overlapping", 1, {"rd.gz", 0x7000, 0x6000, 0x2000}, R"(partitions \[zImage\] and \[rd\.gz\] overlap$)"},
        {"zero length", 5, {"updater", 0x16000, 0, 0}, R"(partition \[updater\] has no size$)"},
        {"more data than room",
         6,
         {"VERSION", 0x18000, 0x1000, 0x2000},
         R"(partition \[VERSION\] holds more data than its size$)"},
        {"beyond a 32-bit flash",
         7,
         {"checksum.kavo", 0xFFFFF000, 0x2000, 0x80},
         R"(partition \[checksum\.kavo\] lies beyond the flash$)"},
    };
    const sandbox::Board board = FisBoard();
    // One sandbox serves every case, so the Writes check after the loop covers all four refusals.
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({{"zImage", 12000}, {"rd.gz", 5000}}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<sandbox::FlashPartition> records = kPartitions;
        records[c.index] = c.record;
        const ProbeRun run = Flash(box, board, {"init", "backup", "msys-patch"}, records);
        EXPECT_EQ(run["init"], "-1");
        EXPECT_EQ(CountLines(run.run.syslog, std::string("^UPDTInitPatchInfo\\(\\d+\\): ") + c.line), 1u);
    }
    EXPECT_EQ(Writes(box), 0u);
}

TEST(FisFlash, NamesTooLongForTheTableFindNothing)
{
    const sandbox::Board board = FisBoard();
    const std::string longName(300, 'n');
    std::vector<sandbox::FlashPartition> records = kPartitions;
    // Appended as the twelfth record, index 11, at the flash's end with no size.
    records.push_back({"averyveryverylongname", 0x1C000, 0, 0});  // fills its 16 bytes without an end
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({{"zImage", 12000}}));

    const ProbeRun lookups = Flash(box, board,
                                   {"idx=" + longName, "--on-failure", "idx=averyveryverylon",
                                    "idx=averyveryverylongname", "device=" + longName},
                                   records);
    EXPECT_EQ(lookups.lines[0], "idx=-1");
    EXPECT_EQ(lookups.lines[1], "idx=11");
    EXPECT_EQ(lookups.lines[2], "idx=-1");
    EXPECT_EQ(lookups["device"], "(none)");

    sandbox::RunOptions inPatch;
    inPatch.cwd = box.patchDir();
    const ProbeRun plan = Probe(box,
                                Join(Join(Join({"flash", "--plan", "0:" + longName + ":zImage"}, Devices(board)),
                                          Records(kPartitions)),
                                     {"init", "backup", "msys-patch"}),
                                inPatch);
    EXPECT_EQ(plan["init"], "-1");
    EXPECT_EQ(CountLines(plan.run.syslog, "get idx of partition 0 \\[" + longName + "\\] fail$"), 1u);
    EXPECT_EQ(Writes(box), 0u);
}

TEST(FisFlash, ShortReadsStillGiveWholeBackups)
{
    sandbox::Board board = FisBoard();
    // Each read returns at most 1000 bytes, which divides no partition size, so a whole backup
    // takes repeated reads.
    board.maxRead = 1000;
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({}));
    const std::string before = box.flash();
    const ProbeRun run = Flash(box, board, {"backup"});
    EXPECT_EQ(run["backup"], "0");
    for (const auto &p : kPartitions)
        EXPECT_TRUE(box.readFile(box.patchDir() + "/b@ckup/mtd_" + p.name) == Slice(before, p)) << p.name;
}

TEST(FisFlash, DeviceInformation)
{
    sandbox::Board board = FisBoard();
    // The info request on /dev/mtd9, the RedBoot Config device, fails with EIO.
    board.failures = {{"/dev/mtd9", "ioctl", 0x80204D01UL, EIO}};
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({}));
    const ProbeRun ok = Flash(box, board, {"info=/dev/mtd1"});
    EXPECT_EQ(ok["info"], "0");
    // /dev/mtd1 is rd.gz's partition: 0x6000 bytes in 4096-byte erase blocks.
    EXPECT_EQ(ok["info.size"], "24576");
    EXPECT_EQ(ok["info.erasesize"], "4096");

    struct Case {
        std::string step;
        const char *line;
    };
    for (const Case &c :
         std::vector<Case>{{"info=/dev/mtd1,31", R"(KAVOMTDGetDeviceInfo\(\d+\): parameter error$)"},
                           {"info=/dev/mtd42", R"(KAVOMTDGetDeviceInfo\(\d+\): fail to open mtd device, errno = 2$)"},
                           {"info=/dev/mtd9", R"(KAVOMTDGetDeviceInfo\(\d+\): fail to get mtd size, errno = 5$)"}}) {
        const ProbeRun run = Flash(box, board, {c.step});
        EXPECT_EQ(run["info"], "-1") << c.step;
        EXPECT_EQ(CountLines(run.run.syslog, c.line), 1u) << c.step;
    }

    // The FIS directory's device cannot tell its erase block: nothing is planned.
    std::vector<std::string> devices = Devices(board);
    // The last mapping is the FIS directory's; pointing it at mtd9 makes init's device query fail.
    devices.back() = "FIS Directory=/dev/mtd9";
    sandbox::RunOptions inPatch;
    inPatch.cwd = box.patchDir();
    const ProbeRun init = Probe(box, Join(Join(Join({"flash"}, devices), Records(kPartitions)), {"init"}), inPatch);
    EXPECT_EQ(init["init"], "-1");
    EXPECT_EQ(CountLines(init.run.syslog, R"(UPDTInitPatchInfo\(\d+\): fail to get device info$)"), 1u);
}

// A board whose first device holds the boot loader, planned in the plan's
// first entry with the boot loader's image.
TEST(FisFlash, BootLoaderIsWrittenOnlyWhenItDiffersFromTheFlash)
{
    std::vector<sandbox::FlashPartition> partitions = kPartitions;
    std::swap(partitions[0], partitions[8]);  // RedBoot is /dev/mtd0
    sandbox::Board board = flash_test::Board(partitions, kFlashSize, kErase, false);
    // The boot loader's partition: its image, then erased flash.
    const std::string loader = flash_test::Pattern(0x3000, 55);
    // The partition spans 0x4000 bytes: 0x3000 of loader, then 0x1000 bytes of 0xff.
    board.flash.replace(0, 0x4000, loader + std::string(0x1000, '\xff'));

    for (bool same : {true, false}) {
        SCOPED_TRACE(same ? "same image" : "one byte differs");
        sandbox::Patch patch = WithImages({});
        // Either the exact loader or a copy with byte 100 changed.
        patch.files["RedBoot.msys"] = same ? loader : loader.substr(0, 100) + "X" + loader.substr(101);
        sandbox::Sandbox box(flash_test::FlashAppliance(board), patch);
        sandbox::RunOptions inPatch;
        inPatch.cwd = box.patchDir();
        const ProbeRun run = Probe(box,
                                   Join(Join(Join({"flash", "--plan", "0:RedBoot:RedBoot.msys"}, Devices(board)),
                                             Records(partitions)),
                                        {"init"}),
                                   inPatch);
        EXPECT_EQ(run["init"], "0");
        const std::vector<PlanEntry> plan = Plan(run);
        ASSERT_EQ(plan.size(), 8u);
        // Init alone sets the write flag by comparing image and flash: 0 when they match.
        EXPECT_EQ(plan[0].write, same ? 0 : 1);
        EXPECT_EQ(CountLines(run.run.syslog, R"(Skipping RedBoot\.msys due to the checksum matches$)"), same ? 1u : 0u);
        // Init's temporary buffer file is gone afterwards in both cases.
        EXPECT_FALSE(box.exists("/tmp/imgbuff.tmp"));
    }
}

}  // namespace
