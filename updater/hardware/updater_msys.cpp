// msys boards: the flash driver keeps the partition table of eight
// partitions; the flash is formatted and partitioned again through it when an
// image has grown, and every partition is then written back.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/updater_progress.h"
#include "common/updater_report.h"
#include "hardware/updater_mtd.h"
#include "hardware/updater_mtd_plan.h"
#include "vlibc/raii.h"

using updt::mtd::BlocksFor;
using updt::mtd::RecordName;
using updt::mtd::Shown;

namespace {

// The control device whose ioctls read the partition table, format the flash and partition it
// again.
constexpr const char *kControlDevice = "/dev/mtd0";
// The flash size in bytes, which bounds the partition records that CheckPartitionTable accepts.
constexpr uint64_t kMsysFlashEnd = uint64_t{UPDT_MSYS_FLASH_BLOCKS} * UPDT_MSYS_ERASE_BLOCK;

// The device node that plan entry i is written to and rolled back from: the index follows
// UPDT_MTD_DEVICE_PREFIX.
std::string Device(int i) { return UPDT_MTD_DEVICE_PREFIX + std::to_string(i); }

// The record of a plan entry's partition: by name, as the backup was named.
const UPDT_FIS_PART *RecordOf(const char *szOp, const KAVO_BOOT_IMAGE &entry, const UPDT_FIS_PART *pParts, int nParts)
{
    // The lookup is by name, so the returned record need not sit at the plan entry's index; a name
    // not found is logged and gives nullptr.
    const int idx = GetIdxByName(entry.szBootName, pParts, nParts);
    if (idx < 0) {
        MTD_LOG(szOp, "get idx of partition [%s] fail", Shown(entry.szBootName));
        return nullptr;
    }
    return &pParts[idx];
}

// What is written to an entry's partition: the patch's image, or the
// partition's backup (no more of it than the partition now holds, since a
// partition that gave blocks away is smaller than its backup).
struct Source {
    std::string path;
    std::optional<uint64_t> count;
};

// Reserved partitions never take the patch's image. Any other partition takes the whole patch
// image when PatchImageSize reports one, and otherwise takes its backup. The copy is cut to the
// entry's size, counted in UPDT_MTD_DD_BLOCK units by BlocksFor, only when the backup is larger
// than ulSize.
std::optional<Source> SourceOf(const char *szOp, const KAVO_BOOT_IMAGE &entry, const UPDT_FIS_PART *pParts, int nParts)
{
    if (!UPDTIsReservedFisPart(entry.szBootName) && updt::mtd::PatchImageSize(entry.szPatchName))
        return Source{updt::mtd::PatchPath(entry.szPatchName), std::nullopt};
    const UPDT_FIS_PART *pPart = RecordOf(szOp, entry, pParts, nParts);
    if (pPart == nullptr) return std::nullopt;
    Source source{updt::mtd::BackupPath(RecordName(*pPart)), std::nullopt};
    struct stat st {};
    // When stat fails, count stays empty and the whole backup is handed to RunDd, which reports a
    // missing file.
    if (stat(source.path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > entry.ulSize)
        source.count = static_cast<uint64_t>(BlocksFor(entry.ulSize, UPDT_MTD_DD_BLOCK));
    return source;
}

// Every partition has its backup before the flash is formatted: what the
// patch does not carry is written back from there, and a rollback needs all.
bool BackupsPresent(const char *szOp, const UPDT_FIS_PART *pParts, int nParts)
{
    // The first plan entry that has no record, or whose backup is not a regular file, stops the
    // check with false, so the caller never formats.
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        const UPDT_FIS_PART *pPart = RecordOf(szOp, UPDTFlashPlan()[i], pParts, nParts);
        if (pPart == nullptr) return false;
        struct stat st {};
        const std::string backup = updt::mtd::BackupPath(RecordName(*pPart));
        if (stat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            MTD_LOG(szOp, "no backup [%s] of partition [%s]", backup.c_str(), RecordName(*pPart).c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

// The driver gives only sizes and data lengths, so names come from the flash plan by index and
// each base is the running sum of the sizes before it. For example, sizes 0x20000 and 0x40000 give
// bases 0, 0x20000 and 0x60000. pParts must hold UPDT_MSYS_PARTITIONS records; on success that
// count is returned.
int UPDTMSysGetPartitionInfo(UPDT_FIS_PART *pParts)
{
    if (pParts == nullptr) {
        MTD_LOG(__func__, "parameter error");
        return -1;
    }
    vlibc::UniqueFd dev(open(kControlDevice, O_RDWR | O_CLOEXEC));
    if (!dev) {
        MTD_LOG(__func__, "fail to open /dev/mtd0, errno = %d", errno);
        return -1;
    }
    UPDT_MSYS_PART_INFO table[UPDT_MSYS_PARTITIONS] = {};
    if (ioctl(dev.get(), UPDT_MSYS_GET_TABLE, table) != 0) {
        MTD_LOG(__func__, "fail to get partition information, errno = %d", errno);
        return -1;
    }
    uint64_t base = 0;
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        const char *szName = UPDTFlashPlan()[i].szBootName;
        // The name must fit with its terminator for the strcpy below, and the base is tested
        // before the cast to the 32-bit record field.
        if (szName == nullptr || std::strlen(szName) >= sizeof pParts[i].szName || base > UINT32_MAX) {
            MTD_LOG(__func__, "partition %d has no name or place in a FIS record", i);
            return -1;
        }
        UPDT_FIS_PART &part = pParts[i];
        std::memset(&part, 0, sizeof part);
        std::strcpy(part.szName, szName);
        part.ulFlashBase = static_cast<uint32_t>(base);
        part.ulSize = table[i].ulSize;
        part.ulDataLen = table[i].ulDataLen;
        base += table[i].ulSize;
    }
    return UPDT_MSYS_PARTITIONS;
}

int UPDTMSysInitPatchInfo(const UPDT_FIS_PART *pParts, int nParts)
{
    // Set before the parameter checks, so a call that fails still leaves the msys erase-block size
    // in place.
    gEraseBlockSize = UPDT_MSYS_ERASE_BLOCK;
    MTD_LOG(__func__, "Available flash units = %d blocks, eraseblock = %d bytes", UPDT_MSYS_FLASH_BLOCKS,
            UPDT_MSYS_ERASE_BLOCK);
    if (pParts == nullptr || nParts < UPDT_MSYS_PARTITIONS) {
        MTD_LOG(__func__, "parameter error");
        return -1;
    }
    if (!updt::mtd::CheckPartitionTable(__func__, pParts, UPDT_MSYS_PARTITIONS, kMsysFlashEnd)) return -1;

    int64_t total = 0;
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        KAVO_BOOT_IMAGE &entry = UPDTFlashPlan()[i];
        // PlanEntry fills the plan entry and returns the erase blocks it needs. The sum is
        // compared in blocks against the whole flash, and a table over that limit fails the call.
        const int64_t needed = updt::mtd::PlanEntry(entry, pParts[i], updt::mtd::WritableImage(__func__, entry));
        total += needed;
        MTD_LOG(__func__,
                "PATCHINFO: partition[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%" PRId64
                "] balance[%d] fneedupdate[%d]",
                Shown(entry.szBootName), Shown(entry.szPatchName), entry.ulStart, entry.ulSize,
                static_cast<unsigned long>(entry.ullDataLen), needed, entry.nBalance, entry.blPresent);
    }
    if (total > UPDT_MSYS_FLASH_BLOCKS) {
        MTD_LOG(__func__, "the binary size exceeds flash size limit(total = %" PRId64 " blocks)", total);
        return -1;
    }
    return 0;
}

// All checks come before the format ioctl erases the flash, and the driver is formatted before it
// is given the new counts. A negative count adds INT32_MAX, so the total is certain to exceed the
// flash. The 64-bit sum cannot overflow even with eight such values, and the loop guard keeps a
// bad call from reading rgBlocks.
int UPDTMSysFormat(const int *rgBlocks, int nBlocks)
{
    // Counts the flash cannot take are refused before the format erases it.
    int64_t total = 0;
    for (int i = 0; rgBlocks != nullptr && nBlocks == UPDT_MSYS_PARTITIONS && i < nBlocks; ++i)
        total += rgBlocks[i] < 0 ? INT32_MAX : rgBlocks[i];
    if (rgBlocks == nullptr || nBlocks != UPDT_MSYS_PARTITIONS || total > UPDT_MSYS_FLASH_BLOCKS) {
        MTD_LOG(__func__, "parameter error");
        return -1;
    }
    vlibc::UniqueFd dev(open(kControlDevice, O_RDWR | O_CLOEXEC));
    if (!dev) {
        MTD_LOG(__func__, "failed to open /dev/mtd0, errno = %d", errno);
        return -1;
    }
    int units = UPDT_MSYS_FLASH_BLOCKS;
    if (ioctl(dev.get(), UPDT_MSYS_FORMAT, &units) != 0) {
        MTD_LOG(__func__, "failed to format, errno = %d", errno);
        return -1;
    }
    uint32_t counts[UPDT_MSYS_PARTITIONS];
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) counts[i] = static_cast<uint32_t>(rgBlocks[i]);
    if (ioctl(dev.get(), UPDT_MSYS_PARTITION, counts) != 0) {
        MTD_LOG(__func__, "failed to partition, errno = %d", errno);
        return -1;
    }
    return 0;
}

// Any negative nBalance means an image outgrew its partition. The plan is then adjusted, the flash
// is formatted with the new erase-block counts, and *pblRepartitioned is set to 1 so the rollback
// reformats with the recorded sizes. The flag is only ever set here and is read below, so the
// caller must set it to 0 first.
int UPDTMSysDoPatch(const UPDT_FIS_PART *pParts, int nParts, int *pblRepartitioned)
{
    if (pParts == nullptr || nParts < UPDT_MSYS_PARTITIONS || pblRepartitioned == nullptr) {
        MTD_LOG(__func__, "parameter error");
        return -1;
    }
    KAVO_BOOT_IMAGE *pPlan = UPDTFlashPlan();
    bool grown = false;
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) grown = grown || pPlan[i].nBalance < 0;
    if (grown) {
        MTD_LOG(__func__, "NEED RE-PARTITION!!");
        // A group update must carry every partition's image before anything is erased.
        if (updt::mtd::GroupUpdate()) {
            for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
                if (!updt::mtd::PatchImageSize(pPlan[i].szPatchName)) {
                    MTD_LOG(__func__, "failed to update. [%s] does not exist", Shown(pPlan[i].szPatchName));
                    return -1;
                }
            }
        }
        // Every partition is written again below, the reserved ones from
        // their backups: blocks may move across any of them.
        int blocks[UPDT_MSYS_PARTITIONS];
        // AdjustPlan runs only when every backup exists, because evaluation stops at the first
        // false operand; without both, the flash is never formatted.
        const bool adjusted = BackupsPresent(__func__, pParts, nParts) &&
                              updt::mtd::AdjustPlan(pPlan, UPDT_MSYS_PARTITIONS, updt::mtd::Rewrite::Every) == 0;
        for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i)
            blocks[i] = static_cast<int>(BlocksFor(pPlan[i].ulSize, UPDT_MSYS_ERASE_BLOCK));
        if (!adjusted || UPDTMSysFormat(blocks, UPDT_MSYS_PARTITIONS) != 0) {
            MTD_LOG(__func__, "fail to resize");
            return -1;
        }
        *pblRepartitioned = 1;
    }

    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        const KAVO_BOOT_IMAGE &entry = pPlan[i];
        // Without a new partition table, entries whose blPresent is false keep their contents.
        // After a format, every partition is written, because all were erased.
        if (!*pblRepartitioned && !entry.blPresent) {
            syslog(LOG_ERR, "%s: skip updating [%s]", __func__, Shown(entry.szBootName));
            continue;
        }
        const std::optional<Source> source = SourceOf(__func__, entry, pParts, nParts);
        if (!source) return -1;
        MTD_LOG(__func__, "szCmd=[%s]", updt::mtd::DdCommand(source->path, Device(i), source->count).c_str());
        // The first failed write ends the run, and the partitions before it already hold their new
        // contents.
        if (updt::mtd::RunDd(__func__, source->path, Device(i), source->count) != 0) return -1;
        UPDTProgressAt(UPDT_PROGRESS::MSYS_PARTITION_WRITTEN, i);
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, Shown(entry.szBootName));
    }
    return 0;
}

// When the flash was repartitioned, it is first formatted again with counts taken from the
// recorded sizes in pParts. Every partition is then written back from its whole backup, with no
// block limit. The result is -1 when any partition failed.
int UPDTMSysRollBack(const UPDT_FIS_PART *pParts, int nParts, int blRepartitioned)
{
    if (pParts == nullptr || nParts < UPDT_MSYS_PARTITIONS) {
        MTD_LOG(__func__, "parameter error");
        return -1;
    }
    if (blRepartitioned) {
        int blocks[UPDT_MSYS_PARTITIONS];
        for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i)
            blocks[i] = static_cast<int>(BlocksFor(pParts[i].ulSize, UPDT_MSYS_ERASE_BLOCK));
        if (UPDTMSysFormat(blocks, UPDT_MSYS_PARTITIONS) != 0) {
            MTD_LOG(__func__, "fail to resize");
            return -1;
        }
    }
    // Every partition is tried: one that cannot be written back does not
    // keep the others from their old contents.
    int result = 0;
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        const KAVO_BOOT_IMAGE &entry = UPDTFlashPlan()[i];
        const UPDT_FIS_PART *pPart = RecordOf(__func__, entry, pParts, nParts);
        if (pPart == nullptr) {
            result = -1;
            continue;
        }
        const std::string backup = updt::mtd::BackupPath(RecordName(*pPart));
        MTD_LOG(__func__, "command=[%s]", updt::mtd::DdCommand(backup, Device(i)).c_str());
        if (updt::mtd::RunDd(__func__, backup, Device(i)) != 0) {
            result = -1;
            continue;
        }
        UPDTProgressAt(UPDT_PROGRESS::MSYS_PARTITION_WRITTEN, i);
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, Shown(entry.szBootName));
    }
    return result;
}
