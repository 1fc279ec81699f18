// The progress table: the update run's points rise along the run, a letter
// at a time in the stages' order, and every value stays on the 0-100 scale.
#include <gtest/gtest.h>

#include <string>

#include "common/updater_progress.h"
#include "hardware/updater_mtd.h"

namespace {

// The letters in the order a run writes them.
int StageIndex(char letter)
{
    const std::string order = {UPDT_STAGE_CHECK, UPDT_STAGE_FLASH, UPDT_STAGE_COPY, UPDT_STAGE_DONE};
    return static_cast<int>(order.find(letter));
}

TEST(ProgressTable, TheRunsPointsRiseUnderEachLetterAndTheLettersFollowTheStages)
{
    const UPDT_PROGRESS_ROW *previous = nullptr;
    for (const UPDT_PROGRESS_ROW &row : kUpdtProgress) {
        if (row.point > UPDT_PROGRESS::SUCCEEDED) break;
        SCOPED_TRACE(std::string(1, row.letter) + ":" + std::to_string(row.value));
        ASSERT_GE(StageIndex(row.letter), 0);
        EXPECT_EQ(row.perPartition, 0);
        if (previous != nullptr) {
            if (row.letter == previous->letter) {
                EXPECT_GT(row.value, previous->value);
            } else {
                EXPECT_EQ(StageIndex(row.letter), StageIndex(previous->letter) + 1);
            }
        }
        previous = &row;
    }
    ASSERT_NE(previous, nullptr);
    EXPECT_EQ(previous->point, UPDT_PROGRESS::SUCCEEDED);
}

TEST(ProgressTable, ValuesStayOnTheScaleForEightPartitions)
{
    for (const UPDT_PROGRESS_ROW &row : kUpdtProgress) {
        const int last = row.perPartition == 0 ? 0 : UPDT_MSYS_PARTITIONS - 1;
        EXPECT_GE(row.perPartition, 0);
        EXPECT_GE(UPDTProgressValue(row.point), 0);
        EXPECT_LE(UPDTProgressValue(row.point, last), UPDT_PROGRESS_MAX) << static_cast<int>(row.point);
    }
    // Each partition written rises above the one before.
    EXPECT_GT(UPDTProgressValue(UPDT_PROGRESS::MSYS_PARTITION_WRITTEN, 1),
              UPDTProgressValue(UPDT_PROGRESS::MSYS_PARTITION_WRITTEN, 0));
}

TEST(ProgressTable, SuccessLetterFollowsTheFinishOption)
{
    EXPECT_EQ(UPDTSuccessLetter(0), UPDT_STAGE_DONE);
    EXPECT_EQ(UPDTSuccessLetter(1), UPDT_STAGE_DONE_S);
}

}  // namespace
