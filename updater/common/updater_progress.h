// Every progress point the driver writes, with its letter and value: the
// whole progress scale in one table, in the order a run meets the points.
// Under one letter the values rise; the letters follow one another as the
// stages do ("A", "P", "C", then "R" or "S"). A failure writes its negated
// exit code instead (the run's endings).
#pragma once

#include <cstddef>

#include "common/updater_report.h"

enum class UPDT_PROGRESS {
    // The update run.
    CHECKED,            // the checks passed; the flash stage has taken the directories again
    FLASH_STARTED,      //
    BOOT_MOUNTED,       // the boot partition is mounted
    IMAGES_LISTED,      // the boot image table is set up
    IMAGES_BACKED_UP,   // the boot images are backed up on the volume
    IMAGES_INSTALLED,   // the patch's images are on the boot partition
    IMAGES_PROVEN,      // and proven against their manifest
    FACTORY_PARTITION,  // the factory partition update starts
    BIOS_FLASHED,       // only when the BIOS was flashed
    FLASH_DONE,         //
    PAYLOAD_STARTED,    //
    ARCHIVE_PLACED,     // the root-file-system archive is staged; its decompression rises towards this
    PAYLOAD_DONE,       //
    SUCCEEDED,          // the success letter ("S" with -s) with 0
    // A board's raw flash partitions: the value rises by perPartition for each
    // partition, from the row's value for the first one.
    FIS_PARTITION_SAVED,     // partition i of the FIS directory backed up
    MSYS_PARTITION_WRITTEN,  // partition i of an msys board written
};

struct UPDT_PROGRESS_ROW {
    UPDT_PROGRESS point;
    char letter;
    int value;
    int perPartition;
};

inline constexpr UPDT_PROGRESS_ROW kUpdtProgress[] = {
    {UPDT_PROGRESS::CHECKED, UPDT_STAGE_CHECK, 10, 0},
    {UPDT_PROGRESS::FLASH_STARTED, UPDT_STAGE_FLASH, 0, 0},
    {UPDT_PROGRESS::BOOT_MOUNTED, UPDT_STAGE_FLASH, 10, 0},
    {UPDT_PROGRESS::IMAGES_LISTED, UPDT_STAGE_FLASH, 30, 0},
    {UPDT_PROGRESS::IMAGES_BACKED_UP, UPDT_STAGE_FLASH, 40, 0},
    {UPDT_PROGRESS::IMAGES_INSTALLED, UPDT_STAGE_FLASH, 60, 0},
    {UPDT_PROGRESS::IMAGES_PROVEN, UPDT_STAGE_FLASH, 70, 0},
    {UPDT_PROGRESS::FACTORY_PARTITION, UPDT_STAGE_FLASH, 80, 0},
    {UPDT_PROGRESS::BIOS_FLASHED, UPDT_STAGE_FLASH, 90, 0},
    {UPDT_PROGRESS::FLASH_DONE, UPDT_STAGE_FLASH, 100, 0},
    {UPDT_PROGRESS::PAYLOAD_STARTED, UPDT_STAGE_COPY, 0, 0},
    {UPDT_PROGRESS::ARCHIVE_PLACED, UPDT_STAGE_COPY, 70, 0},
    {UPDT_PROGRESS::PAYLOAD_DONE, UPDT_STAGE_COPY, 100, 0},
    {UPDT_PROGRESS::SUCCEEDED, UPDT_STAGE_DONE, 0, 0},
    {UPDT_PROGRESS::FIS_PARTITION_SAVED, UPDT_STAGE_FLASH, 30, 5},
    {UPDT_PROGRESS::MSYS_PARTITION_WRITTEN, UPDT_STAGE_FLASH, 65, 5},
};

// The row of a point; the rows stand in the points' order.
constexpr const UPDT_PROGRESS_ROW &UPDTProgressRow(UPDT_PROGRESS point)
{
    return kUpdtProgress[static_cast<std::size_t>(point)];
}

constexpr bool UPDTProgressRowsInOrder()
{
    std::size_t i = 0;
    for (const UPDT_PROGRESS_ROW &row : kUpdtProgress) {
        if (static_cast<std::size_t>(row.point) != i++) return false;
    }
    return i == static_cast<std::size_t>(UPDT_PROGRESS::MSYS_PARTITION_WRITTEN) + 1;
}
static_assert(UPDTProgressRowsInOrder(), "every progress point has its row, in the points' order");

// A reader shows the whole run as one bar by the stages' shares: every row's
// letter is a stage, and along a run's points to its success the run's
// percent never falls and ends full.
constexpr bool UPDTProgressRisesAcrossStages()
{
    int last = 0;
    for (const UPDT_PROGRESS_ROW &row : kUpdtProgress) {
        const int percent = UPDTRunPercent(row.letter, row.value);
        if (percent < 0) return false;
        if (row.point > UPDT_PROGRESS::SUCCEEDED) continue;
        if (percent < last) return false;
        last = percent;
    }
    return last == 100;
}
static_assert(UPDTProgressRisesAcrossStages(), "the run's percent rises along its progress points");

// The value of a point (for the partition-numbered points, of partition i).
constexpr int UPDTProgressValue(UPDT_PROGRESS point, int partition = 0)
{
    return UPDTProgressRow(point).value + UPDTProgressRow(point).perPartition * partition;
}

// The letter a successful run ends with: "S" with -s, "R" otherwise.
constexpr char UPDTSuccessLetter(int blFinishS) { return blFinishS ? UPDT_STAGE_DONE_S : UPDT_STAGE_DONE; }

// Writes the record of a point.
inline void UPDTProgressAt(UPDT_PROGRESS point, int partition = 0)
{
    UPDTProgressSet(UPDTProgressRow(point).letter, UPDTProgressValue(point, partition));
}

// Writes the final record of a successful run.
inline void UPDTProgressSucceeded(int blFinishS)
{
    UPDTProgressSet(UPDTSuccessLetter(blFinishS), UPDTProgressValue(UPDT_PROGRESS::SUCCEEDED));
}
