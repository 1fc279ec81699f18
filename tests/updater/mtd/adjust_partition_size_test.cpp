// Moving erase blocks in a plan, and the name lookups the raw flash update
// uses: tables of small plans, no flash needed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hardware/updater_mtd.h"
#include "hardware/updater_mtd_plan.h"
#include "support/case_name.h"

namespace {

// Erase block size of every plan here: Entry scales block counts by it into bytes, and SetUp puts
// it in gEraseBlockSize, so each start and size in the tables counts blocks of 4096 bytes.
constexpr uint32_t kBlock = 0x1000;

// An entry at startBlock of sizeBlocks with a balance.
KAVO_BOOT_IMAGE Entry(const char *partition, const char *image, uint32_t startBlock, uint32_t sizeBlocks,
                      int32_t balance, int write = 0)
{
    // Start and size are stored in bytes, blocks times kBlock, and the fields given as 0 begin at
    // zero, so every entry enters the plan with no block delta.
    KAVO_BOOT_IMAGE e{partition, image, write, 0, startBlock * kBlock, 0, sizeBlocks * kBlock, balance, 0};
    return e;
}

// start and size in blocks, balance, delta, write.
struct Expect {
    uint32_t startBlock, sizeBlocks;
    // A negative balance is blocks an entry still needs and a positive one blocks it can spare;
    // delta is blocks gained (positive) or given away (negative). For example, size 2 with balance
    // -2 ends as size 4, balance 0, delta 2.
    int32_t balance, delta;
    int write;
};

using updt::mtd::Rewrite;

struct Case {
    const char *name;
    std::vector<KAVO_BOOT_IMAGE> plan;
    // 0 when the plan was adjusted, -1 when it was refused; every -1 case in the table expects the
    // plan to come back unchanged.
    int result;
    std::vector<Expect> expected;  // empty: the plan as it was
    // Marked: a FIS board, through the operation itself; Every: an msys board.
    Rewrite rewrite = Rewrite::Marked;
};

class AdjustPartitionSize : public testing::TestWithParam<Case> {
protected:
    // Set before each case because the state test below leaves the global at 0, and a zero block
    // size makes the adjustment fail with -1.
    void SetUp() override { gEraseBlockSize = kBlock; }
};

TEST_P(AdjustPartitionSize, MovesBlocksAsPlanned)
{
    const Case &c = GetParam();
    // Works on a copy so that c.plan stays the record of each entry as it was given.
    std::vector<KAVO_BOOT_IMAGE> plan = c.plan;
    const int n = static_cast<int>(plan.size());
    // Marked cases go through ErrUPDTAdjustPartitionSize itself, the others through AdjustPlan
    // with the case's rewrite rule; both are held to the same result codes.
    EXPECT_EQ(c.rewrite == Rewrite::Marked ? ErrUPDTAdjustPartitionSize(plan.data(), n)
                                           : updt::mtd::AdjustPlan(plan.data(), n, c.rewrite),
              c.result);
    // Checks every entry, including those after an entry without a name, so entries the walk must
    // leave alone are compared too.
    for (size_t i = 0; i < plan.size(); ++i) {
        // Labels each failure with the partition name, or with "(end)" where the name pointer is
        // null.
        SCOPED_TRACE(plan[i].szBootName ? plan[i].szBootName : "(end)");
        const KAVO_BOOT_IMAGE &was = c.plan[i];
        // With no expectation listed, each field is compared against the entry as it was given, so
        // the case asserts that the plan did not change.
        const Expect e = c.expected.empty() ? Expect{was.ulStart / kBlock, was.ulSize / kBlock, was.nBalance,
                                                     was.nBlockDelta, was.blPresent}
                                            : c.expected[i];
        EXPECT_EQ(plan[i].ulStart, e.startBlock * kBlock);
        EXPECT_EQ(plan[i].ulSize, e.sizeBlocks * kBlock);
        EXPECT_EQ(plan[i].nBalance, e.balance);
        EXPECT_EQ(plan[i].nBlockDelta, e.delta);
        EXPECT_EQ(plan[i].blPresent, e.write);
    }
}

// Traced for GrowsFromTheNeighbourBehind: a needs 2 blocks and b, right behind it, spares 3, so a
// grows from 2 to 4 blocks with delta 2, b starts at block 4 with 2 blocks, balance 1 and delta
// -2, and both are marked for writing, while c keeps its place and a write flag of 0. In
// BlockByBlockFromWhoeverHasMostLeft a needs 3 and b and c spare 2 each; the expected result has b
// give 2 and c give 1, so c keeps one spare block.
INSTANTIATE_TEST_SUITE_P(
    Plans, AdjustPartitionSize,
    testing::Values(
        Case{"GrowsFromTheNeighbourBehind",
             {Entry("a", "a", 0, 2, -2, 1), Entry("b", "b", 2, 4, 3), Entry("c", "c", 6, 2, 1)},
             0,
             {{0, 4, 0, 2, 1}, {4, 2, 1, -2, 1}, {6, 2, 1, 0, 0}}},
        // The partitions between the donor and the one that grows move.
        Case{"GrowsFromAPartitionBeforeIt",
             {Entry("a", "a", 0, 4, 3), Entry("b", "b", 4, 2, 0), Entry("c", "c", 6, 2, -1, 1),
              Entry("d", "d", 8, 1, 0)},
             0,
             {{0, 3, 2, -1, 1}, {3, 2, 0, 0, 1}, {5, 3, 0, 1, 1}, {8, 1, 0, 0, 0}}},
        Case{"BlockByBlockFromWhoeverHasMostLeft",
             {Entry("a", "a", 0, 1, -3, 1), Entry("b", "b", 1, 3, 2), Entry("c", "c", 4, 3, 2)},
             0,
             {{0, 4, 0, 3, 1}, {4, 1, 0, -2, 1}, {5, 2, 1, -1, 1}}},
        Case{"AReservedFirstEntryIsNeverTheDonor",
             {Entry("vendor", "vender", 0, 8, 7), Entry("a", "a", 8, 2, -1, 1), Entry("b", "b", 10, 2, 1)},
             0,
             {{0, 8, 7, 0, 0}, {8, 3, 0, 1, 1}, {11, 1, 0, -1, 1}}},
        Case{"NeitherIsTheBootLoader",
             {Entry("a", "a", 0, 2, -1, 1), Entry("RedBoot", "redboot.MSYS", 2, 8, 6),
              Entry("FIS Directory", "fis", 10, 4, 3)},
             -1,
             {}},
        // A board that writes only the marked partitions would overwrite the
        // reserved one's first block and never write it back.
        Case{"BlocksNeverMoveAcrossAReservedPartition",
             {Entry("a", "a", 0, 8, -1, 1), Entry("vendor", "vender", 8, 2, 0), Entry("b", "b", 10, 4, 2)},
             -1,
             {}},
        Case{"NorAcrossTheFlashBetweenTwoEntries", {Entry("a", "a", 0, 2, -1, 1), Entry("b", "b", 3, 3, 2)}, -1, {}},
        Case{"BlocksMoveOnTheSameSideOfAReservedPartition",
             {Entry("vendor", "vender", 0, 2, 0), Entry("a", "a", 2, 2, -1, 1), Entry("b", "b", 4, 3, 2),
              Entry("RedBoot Config", "cfg", 7, 1, 0)},
             0,
             {{0, 2, 0, 0, 0}, {2, 3, 0, 1, 1}, {5, 2, 1, -1, 1}, {7, 1, 0, 0, 0}}},
        // A board that writes every partition again writes the reserved one
        // back from its backup where it now lies.
        Case{"AReservedPartitionMovesWhereEveryPartitionIsWrittenAgain",
             {Entry("a", "a", 0, 2, -1, 1), Entry("RedBoot Config", "cfg", 2, 1, 0), Entry("b", "b", 3, 3, 2)},
             0,
             {{0, 3, 0, 1, 1}, {3, 1, 0, 0, 0}, {4, 2, 1, -1, 1}},
             Rewrite::Every},
        Case{"NoPartitionCanSpareABlock",
             {Entry("a", "a", 0, 2, -1, 1), Entry("b", "b", 2, 2, 0), Entry("c", "c", 4, 2, 0)},
             -1,
             {}},
        Case{"AReservedPartitionCannotGrow", {Entry("vendor", "vender", 0, 2, -1), Entry("b", "b", 2, 4, 3)}, -1, {}},
        Case{"PartitionsNotInFlashOrder", {Entry("a", "a", 4, 2, -1, 1), Entry("b", "b", 0, 4, 3)}, -1, {}},
        Case{"NothingToMove", {Entry("b", "b", 4, 4, 3), Entry("a", "a", 0, 2, 0, 1)}, 0, {}},
        Case{"TheWalkEndsAtTheEntryWithoutName",
             {Entry("a", "a", 0, 2, -1, 1), Entry("b", "b", 2, 3, 2), Entry("", "x", 5, 9, -5),
              Entry("z", "z", 30, 9, 8)},
             0,
             {{0, 3, 0, 1, 1}, {3, 2, 1, -1, 1}, {5, 9, -5, 0, 0}, {30, 9, 8, 0, 0}}}),
    CaseName());

// The first call leaves balances of 0 and 1, so no entry needs blocks any more and a second call
// must leave every start and size where it is.
TEST(AdjustPartitionSizeState, AnAdjustedPlanStaysWhereItIs)
{
    gEraseBlockSize = kBlock;
    std::vector<KAVO_BOOT_IMAGE> plan = {Entry("a", "a", 0, 2, -2, 1), Entry("b", "b", 2, 4, 3)};
    ASSERT_EQ(ErrUPDTAdjustPartitionSize(plan.data(), 2), 0);
    const std::vector<KAVO_BOOT_IMAGE> once = plan;
    ASSERT_EQ(ErrUPDTAdjustPartitionSize(plan.data(), 2), 0);
    for (size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan[i].ulStart, once[i].ulStart);
        EXPECT_EQ(plan[i].ulSize, once[i].ulSize);
    }

    // Both refusals come after the repeated call, so the plan itself is known to be valid and only
    // the zero block size or the null pointer produces the -1.
    gEraseBlockSize = 0;
    EXPECT_EQ(ErrUPDTAdjustPartitionSize(plan.data(), 2), -1);
    EXPECT_EQ(ErrUPDTAdjustPartitionSize(nullptr, 2), -1);
}

TEST(MtdNames, LookupsIgnoreCaseAndStayWithinTheRecord)
{
    // Zero-initialised, so each name shorter than the record is followed by zero bytes.
    UPDT_FIS_PART parts[3] = {};
    std::memcpy(parts[0].szName, "RedBoot", 7);
    std::memcpy(parts[1].szName, "SIXTEEN-CHARS-XY", 16);  // no end inside the record
    std::memcpy(parts[2].szName, "FIS directory", 13);
    // Lookups ignore case and return the record's index, or -1 for no match, a null or
    // 300-character name, or a count of 0.
    EXPECT_EQ(GetIdxByName("redboot", parts, 3), 0);
    EXPECT_EQ(GetIdxByName("sixteen-chars-xy", parts, 3), 1);
    // The first 16 characters match record 1, but the query's 17th has nothing to match inside the
    // record, so it fails.
    EXPECT_EQ(GetIdxByName("SIXTEEN-CHARS-XYZ", parts, 3), -1);
    EXPECT_EQ(GetIdxByName("fis DIRECTORY", parts, 3), 2);
    EXPECT_EQ(GetIdxByName(std::string(300, 'R').c_str(), parts, 3), -1);
    EXPECT_EQ(GetIdxByName(nullptr, parts, 3), -1);
    EXPECT_EQ(GetIdxByName("RedBoot", parts, 0), -1);

    // The null row ends the table: "hidden", placed after it, is never found.
    const UPDT_MTD_DEVICE table[] = {{"RedBoot", "/dev/mtd0"},
                                     {"FIS directory", "/dev/mtd7"},
                                     {nullptr, nullptr},
                                     {"hidden", "/dev/mtd9"}};
    // The table is process-wide state; it is cleared again below, and with no table every lookup
    // returns null.
    UPDTSetMtdDeviceTable(table);
    EXPECT_STREQ(SzUPDTGetDeviceByName("Fis Directory"), "/dev/mtd7");
    EXPECT_EQ(SzUPDTGetDeviceByName("hidden"), nullptr);
    EXPECT_EQ(SzUPDTGetDeviceByName(std::string(300, 'x').c_str()), nullptr);
    EXPECT_EQ(SzUPDTGetDeviceByName(nullptr), nullptr);
    UPDTSetMtdDeviceTable(nullptr);
    EXPECT_EQ(SzUPDTGetDeviceByName("RedBoot"), nullptr);

    // Reserved names are matched whole and without regard to case, so "vendors" and the boot
    // loader's own "RedBoot" are not reserved, and neither are an empty name or null.
    for (const char *name : {"vendor", "VENDOR", "RedBoot Config", "fis directory"})
        EXPECT_EQ(UPDTIsReservedFisPart(name), 1);
    for (const char *name : {"RedBoot", "vendors", "", "zImage"}) EXPECT_EQ(UPDTIsReservedFisPart(name), 0);
    EXPECT_EQ(UPDTIsReservedFisPart(nullptr), 0);
}

}  // namespace
