// Raw flash update on an msys board, called inside the sandbox: the driver's
// partition table, its format and partition requests, writes with and without
// partitioning the flash again, and rollbacks after a failed write in either
// case, checked on the flash and its table byte for byte.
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
using flash_test::Slice;
using flash_test::Writes;
using hw_test::CountLines;
using hw_test::LittleEndian;
using hw_test::Probe;
using hw_test::ProbeRun;
using hw_test::Requests;

// One erase block; board sizes, partition offsets and image sizes are all counted in these units,
// and the driver's log is expected to report the same 16384 bytes.
constexpr uint64_t kBlock = 16384;
// The whole flash in blocks. The format request carries this count, and msys-init refuses images
// whose blocks add up to more than it.
constexpr uint64_t kFlashSize = 967 * kBlock;
// The ioctl codes that the /dev/mtd0 requests are filtered by. The format request carries one
// 4-byte block count; the partition request carries eight 4-byte counts.
constexpr unsigned long kFormat = 0x40044D18UL;
constexpr unsigned long kPartition = 0x40084D19UL;

// Converts block units into a byte offset and size, while dataLength is taken in bytes. For
// example, Part("rd.gz", 4, 6, 2 * kBlock) gives offset 65536 and size 98304.
sandbox::FlashPartition Part(const char *name, uint64_t offsetBlocks, uint64_t blocks, uint64_t dataLength)
{
    return {name, offsetBlocks * kBlock, blocks * kBlock, dataLength};
}

// Eight partitions of 4, 6, 2, 2, 4, 2, 1 and 1 blocks from the flash's start.
const std::vector<sandbox::FlashPartition> kPartitions = {
    Part("zImage", 0, 4, 3 * kBlock),     Part("rd.gz", 4, 6, 2 * kBlock),   Part("vendor", 10, 2, kBlock),
    Part("grub_cksum.kavo", 12, 2, 1000), Part("hda1.tgz", 14, 4, kBlock),   Part("updater", 18, 2, kBlock),
    Part("VERSION", 20, 1, 100),          Part("checksum.kavo", 21, 1, 100),
};

// An msys board with the table above and an erase size of one block. The pattern fills the flash
// only up to the end of checksum.kavo, block 22, the end of the last partition.
sandbox::Board MsysBoard() { return flash_test::Board(kPartitions, kFlashSize, kBlock, true); }

// Seeds are handed out in the map's key order, not the order written in the call: for zImage and
// rd.gz, rd.gz gets seed 201 and zImage 202. The tests read the images back from the patch
// directory, so the exact bytes never matter.
sandbox::Patch WithImages(const std::map<std::string, std::size_t> &sizes)
{
    sandbox::Patch patch;
    patch.withUpdater = false;
    unsigned seed = 200;
    for (const auto &[name, size] : sizes) patch.files[name] = flash_test::Pattern(size, ++seed);
    return patch;
}

// Runs with the patch directory as the working directory, so images are found by name. Since
// Devices maps partition n to /dev/mtd<n>, zImage's device /dev/mtd0 is where format and partition
// requests are looked for.
ProbeRun Flash(sandbox::Sandbox &box, const sandbox::Board &board, const std::vector<std::string> &steps,
               const std::vector<std::string> &options = {})
{
    sandbox::RunOptions inPatch;
    inPatch.cwd = box.patchDir();
    return Probe(box, Join(Join(Join({"flash"}, options), Devices(board)), steps), inPatch);
}

// The flash as an msys driver leaves it after a format: every byte 0xFF but
// the contents put at the given offsets.
std::string Formatted(const std::vector<std::pair<uint64_t, std::string>> &contents)
{
    // Each content replaces exactly its own length at its offset, so every other byte stays 0xFF.
    std::string flash(kFlashSize, '\xff');
    for (const auto &[offset, bytes] : contents) flash.replace(offset, bytes.size(), bytes);
    return flash;
}

// Integer division, so a partial block would be dropped; every table here is a whole number of
// blocks.
std::vector<uint64_t> Sizes(const std::vector<sandbox::FlashPartition> &partitions)
{
    std::vector<uint64_t> sizes;
    for (const auto &p : partitions) sizes.push_back(p.size / kBlock);
    return sizes;
}

// Four little-endian bytes per count, so eight counts give the 32 bytes of a partition request.
std::string Counts(const std::vector<int> &counts)
{
    std::string bytes;
    for (int c : counts) bytes += LittleEndian(c, 4);
    return bytes;
}

TEST(MsysFlash, FormatTakesEightBlockCountsAndNothingElse)
{
    const sandbox::Board board = MsysBoard();
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({}));
    const std::string before = box.flash();
    // Refused: seven counts, nine counts, a negative count, and counts totalling 968 blocks, one
    // more than the flash holds.
    for (const char *counts : {"1,2,3,4,5,6,7", "1,2,3,4,5,6,7,8,9", "4,6,2,2,4,2,1,-1", "960,1,1,1,1,1,1,2"}) {
        const ProbeRun refused = Flash(box, board, {std::string("msys-format=") + counts});
        EXPECT_EQ(refused["msys-format"], "-1") << counts;
        EXPECT_EQ(CountLines(refused.run.syslog, R"(^UPDTMSysFormat\(\d+\): parameter error$)"), 1u) << counts;
    }
    // A refused format reaches no device at all and leaves the flash as it was.
    EXPECT_TRUE(box.deviceRequests().empty());
    EXPECT_TRUE(box.flash() == before);

    // 6+6+2+2+2+2+1+946 is exactly 967, the whole flash.
    const ProbeRun run = Flash(box, board, {"msys-format=6,6,2,2,2,2,1,946"});
    EXPECT_EQ(run["msys-format"], "0");
    const auto format = Requests(box, "/dev/mtd0", "ioctl", kFormat);
    ASSERT_EQ(format.size(), 1u);
    // The format request carries the flash's total block count, not the partition counts.
    EXPECT_EQ(format[0].in, LittleEndian(967, 4));
    const auto partition = Requests(box, "/dev/mtd0", "ioctl", kPartition);
    ASSERT_EQ(partition.size(), 1u);
    EXPECT_EQ(partition[0].in, Counts({6, 6, 2, 2, 2, 2, 1, 946}));
    EXPECT_EQ(Sizes(box.flashPartitions()), (std::vector<uint64_t>{6, 6, 2, 2, 2, 2, 1, 946}));
    // After a format, none of the earlier pattern survives.
    EXPECT_TRUE(box.flash() == Formatted({}));
}

// zImage needs 3 of its 4 blocks (40000 bytes) and rd.gz needs 5 of its 6 (80000 bytes), so both
// fit where they are.
TEST(MsysFlash, ImagesThatFitAreWrittenWithoutPartitioningAgain)
{
    const sandbox::Board board = MsysBoard();
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({{"zImage", 40000}, {"rd.gz", 80000}}));
    const std::string before = box.flash();
    const ProbeRun run = Flash(box, board, {"msys-info", "msys-init", "backup", "msys-patch"});
    EXPECT_EQ(run["msys-info"], "8");
    EXPECT_EQ(run["msys-init"], "0");
    EXPECT_EQ(run["backup"], "0");
    EXPECT_EQ(run["msys-patch"], "0");
    EXPECT_EQ(run["repartitioned"], "0");
    EXPECT_EQ(CountLines(run.run.syslog, R"(Available flash units = 967 blocks, eraseblock = 16384 bytes$)"), 1u);
    EXPECT_EQ(CountLines(run.run.syslog, R"(^UPDTMSysInitPatchInfo\(\d+\): PATCHINFO: partition\[)"), 8u);
    // The six partitions without an image in the patch are left alone.
    EXPECT_EQ(CountLines(run.run.syslog, R"(^UPDTMSysDoPatch: skip updating \[)"), 6u);
    EXPECT_TRUE(Requests(box, "/dev/mtd0", "ioctl", kFormat).empty());

    // Only each image's own bytes change; the rest of its partition keeps the old pattern, since
    // nothing is erased.
    std::string expected = before;
    expected.replace(0, 40000, box.readFile(box.patchDir() + "/zImage"));
    expected.replace(4 * kBlock, 80000, box.readFile(box.patchDir() + "/rd.gz"));
    EXPECT_TRUE(box.flash() == expected);
    EXPECT_EQ(box.flashPartitions().size(), 8u);
    EXPECT_EQ(Sizes(box.flashPartitions()), Sizes(kPartitions));
}

// 90000 bytes round up to 6 blocks. The new table takes two blocks from hda1.tgz, so the total
// stays 22 blocks.
TEST(MsysFlash, GrownImageRepartitionsAndEveryPartitionIsWrittenAgain)
{
    const sandbox::Board board = MsysBoard();
    // zImage needs six blocks of four; hda1.tgz spares three (holds one).
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({{"zImage", 90000}, {"rd.gz", 80000}}));
    const std::string before = box.flash();
    const ProbeRun run = Flash(box, board, {"msys-info", "msys-init", "backup", "msys-patch"});
    EXPECT_EQ(run["msys-patch"], "0");
    EXPECT_EQ(run["repartitioned"], "1");
    EXPECT_EQ(CountLines(run.run.syslog, R"(NEED RE-PARTITION!!$)"), 1u);
    const auto partition = Requests(box, "/dev/mtd0", "ioctl", kPartition);
    ASSERT_EQ(partition.size(), 1u);
    // The partition request carries the new counts, not the old ones.
    EXPECT_EQ(partition[0].in, Counts({6, 6, 2, 2, 2, 2, 1, 1}));

    // Offsets are read back from the new table, because every partition after zImage has moved.
    const std::vector<sandbox::FlashPartition> after = box.flashPartitions();
    ASSERT_EQ(Sizes(after), (std::vector<uint64_t>{6, 6, 2, 2, 2, 2, 1, 1}));
    // The images where they now start; every other partition from its backup,
    // hda1.tgz with the two blocks it kept.
    const std::string expected = Formatted({
        {after[0].offset, box.readFile(box.patchDir() + "/zImage")},
        {after[1].offset, box.readFile(box.patchDir() + "/rd.gz")},
        {after[2].offset, Slice(before, kPartitions[2])},
        {after[3].offset, Slice(before, kPartitions[3])},
        {after[4].offset, Slice(before, kPartitions[4]).substr(0, 2 * kBlock)},
        {after[5].offset, Slice(before, kPartitions[5])},
        {after[6].offset, Slice(before, kPartitions[6])},
        {after[7].offset, Slice(before, kPartitions[7])},
    });
    // Formatted() makes every byte outside the written contents 0xFF, which shows the flash was
    // formatted before being written back.
    EXPECT_TRUE(box.flash() == expected);
    // hda1.tgz is written back from its backup with only as many blocks as its new size of 2.
    EXPECT_EQ(CountLines(run.run.syslog,
                         R"(szCmd=\[/bin/dd if=".*/b@ckup/mtd_hda1\.tgz" of="/dev/mtd4" bs=16384 count=2\]$)"),
              1u);
    // Every one of the eight partitions is written again, not only the two images.
    EXPECT_EQ(CountLines(run.run.syslog, R"(^UPDTMSysDoPatch: Finish updating \[)"), 8u);
}

TEST(MsysFlash, FailedWriteIsRolledBackByteForByte)
{
    struct Case {
        const char *name;
        std::map<std::string, std::size_t> images;
        const char *failingDevice;
        const char *repartitioned;
    };
    // In the first case rd.gz on /dev/mtd1 fails. In the second, /dev/mtd5 (updater) has no image
    // and is written only because repartitioning writes every partition back.
    const std::vector<Case> cases = {
        {"without partitioning again", {{"zImage", 40000}, {"rd.gz", 80000}}, "/dev/mtd1", "0"},
        {"after partitioning again", {{"zImage", 90000}, {"rd.gz", 80000}}, "/dev/mtd5", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Board board = MsysBoard();
        board.failures = {{c.failingDevice, "write", kBlock, EIO, 1}};
        sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages(c.images));
        const std::string before = box.flash();
        const ProbeRun run = Flash(box, board,
                                   {"msys-info", "msys-init", "backup", "msys-patch", "--on-failure", "msys-rollback"});
        EXPECT_EQ(run["msys-patch"], "-1");
        EXPECT_EQ(run["repartitioned"], c.repartitioned);
        EXPECT_EQ(run["msys-rollback"], "0");
        // The rollback restores both the bytes and the original table, including after a format.
        EXPECT_TRUE(box.flash() == before);
        EXPECT_EQ(Sizes(box.flashPartitions()), Sizes(kPartitions));
        EXPECT_EQ(CountLines(run.run.syslog, R"(^UPDTMSysRollBack: Finish updating \[)"), 8u);
    }
}

TEST(MsysFlash, ImagesBeyondTheFlashCapacityAreRefused)
{
    // The seven other images take one block each, so 961 blocks total 968 and are refused, while
    // 960 total exactly 967 and are accepted.
    for (uint64_t zImageBlocks : {961u, 960u}) {
        const sandbox::Board board = MsysBoard();
        std::map<std::string, std::size_t> images;
        for (const char *name :
             {"rd.gz", "vender", "grub_cksum.kavo", "hda1.tgz", "updater", "VERSION", "checksum.kavo"})
            images[name] = kBlock;
        sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages(images));
        // A sparse image: only its size counts here.
        ASSERT_EQ(box.runCommand(
                         {"/usr/bin/truncate", "-s", std::to_string(zImageBlocks * kBlock), box.patchDir() + "/zImage"})
                      .exitStatus,
                  0);
        const ProbeRun run = Flash(box, board, {"msys-info", "msys-init"});
        const uint64_t total = zImageBlocks + 7;
        // The refusal is logged once, with the total, only when the flash is exceeded.
        EXPECT_EQ(run["msys-init"], total > 967 ? "-1" : "0") << total;
        EXPECT_EQ(CountLines(run.run.syslog, R"(the binary size exceeds flash size limit\(total = 968 blocks\)$)"),
                  total > 967 ? 1u : 0u);
    }
}

TEST(MsysFlash, NothingIsErasedWithoutWhatTheFlashIsWrittenBackFrom)
{
    const sandbox::Board board = MsysBoard();
    // zImage is grown here, so a repartition, and with it a format, would be needed.
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({{"zImage", 90000}, {"rd.gz", 80000}}));
    const std::string before = box.flash();

    // Group update: every image must be there.
    const ProbeRun group = Flash(box, board, {"msys-info", "msys-init", "backup", "msys-patch"}, {"--group"});
    EXPECT_EQ(group["msys-patch"], "-1");
    EXPECT_EQ(CountLines(group.run.syslog, R"(failed to update\. \[vender\] does not exist$)"), 1u);

    // No backup taken: nothing to write the partitions back from.
    ASSERT_EQ(box.runCommand({"/bin/rm", "-rf", box.patchDir() + "/b@ckup"}).exitStatus, 0);
    const ProbeRun unsaved = Flash(box, board, {"msys-info", "msys-init", "msys-patch"});
    EXPECT_EQ(unsaved["msys-patch"], "-1");
    EXPECT_EQ(CountLines(unsaved.run.syslog, R"(no backup \[.*/b@ckup/mtd_zImage\] of partition \[zImage\]$)"), 1u);
    EXPECT_EQ(CountLines(unsaved.run.syslog, R"(fail to resize$)"), 1u);

    // Over both runs: no format, no write, and the flash unchanged.
    EXPECT_TRUE(Requests(box, "/dev/mtd0", "ioctl", kFormat).empty());
    EXPECT_EQ(Writes(box), 0u);
    EXPECT_TRUE(box.flash() == before);
}

TEST(MsysFlash, DriverTablesThatDescribeNoFlashAreRefused)
{
    sandbox::Board board = MsysBoard();
    // VERSION, partition 6, gets a size of zero.
    board.partitions[6].size = 0;
    board.partitions[6].dataLength = 0;
    // Only the first msys-info fails to read the table, as the second run's result of 8 shows.
    board.failures = {{"/dev/mtd0", "ioctl", 0x80084D1AUL, EIO, 1}};
    sandbox::Sandbox box(flash_test::FlashAppliance(board), WithImages({{"zImage", 40000}}));
    const ProbeRun unreadable = Flash(box, board, {"msys-info"});
    EXPECT_EQ(unreadable["msys-info"], "-1");
    EXPECT_EQ(CountLines(unreadable.run.syslog, R"(fail to get partition information, errno = 5$)"), 1u);

    // The table reads, but its zero-sized partition stops msys-init before any backup or write.
    const ProbeRun empty = Flash(box, board, {"msys-info", "msys-init", "backup", "msys-patch"});
    EXPECT_EQ(empty["msys-info"], "8");
    EXPECT_EQ(empty["msys-init"], "-1");
    EXPECT_EQ(CountLines(empty.run.syslog, R"(partition \[VERSION\] has no size$)"), 1u);
    EXPECT_EQ(Writes(box), 0u);
}

}  // namespace
