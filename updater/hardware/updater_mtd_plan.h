// What the raw flash operations share: names, paths in the patch directory,
// the partition table check, planning one entry, and running dd.
#pragma once

#include <syslog.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hardware/updater_mtd.h"

// The raw flash operations' lines begin with the operation's name and the line.
#define MTD_LOG(op, fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, (op), __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace updt::mtd {

// A record's name: at most its 16 bytes.
std::string RecordName(const UPDT_FIS_PART &part);
// Names compared without regard to case.
bool SameName(std::string_view a, std::string_view b);

// The run's settings these operations read: the patch directory and
// whether every image must be there (group update).
std::string PatchDir();
bool GroupUpdate();
// The size of the patch's image of that name, or nothing when the patch does
// not carry it (or it is no regular file).
std::optional<uint64_t> PatchImageSize(const char *szName);
std::string PatchPath(const char *szName);
// "<patch directory>/b@ckup/mtd_<partition>".
std::string BackupPath(std::string_view partition);

// The records describe a flash: each has a size, holds no more data than its
// size, ends within flashEnd, and none overlaps another. False (logged) otherwise.
bool CheckPartitionTable(const char *szOp, const UPDT_FIS_PART *pParts, int nParts, uint64_t flashEnd);

// Plans an entry on its record: with the image's size when it is to be
// written, else with the data the partition holds now. Returns the erase
// blocks the data needs.
int64_t PlanEntry(KAVO_BOOT_IMAGE &entry, const UPDT_FIS_PART &part, std::optional<uint64_t> imageSize);
// An image present in the patch that the entry may not take: a reserved
// partition is never written (logged). The image size, or nothing.
std::optional<uint64_t> WritableImage(const char *szOp, const KAVO_BOOT_IMAGE &entry);

// The dd command line that copies from to to in UPDT_MTD_DD_BLOCK blocks (at
// most count of them), as the log shows it.
std::string DdCommand(const std::string &from, const std::string &to, std::optional<uint64_t> count = {});
// Runs that copy with an argument vector: 0, or -1 (logged).
int RunDd(const char *szOp, const std::string &from, const std::string &to, std::optional<uint64_t> count = {});

// A plan entry names a partition; the plan ends at the first that does not.
inline bool HasName(const KAVO_BOOT_IMAGE &entry) { return entry.szBootName != nullptr && entry.szBootName[0] != '\0'; }
// A name for a log line: never a null pointer.
inline const char *Shown(const char *sz) { return sz != nullptr ? sz : ""; }

// Which partitions a board writes after its flash is partitioned again. FIS
// boards write the entries marked for writing, never a reserved one, and
// nothing between the entries; msys boards write every partition, from the
// patch or from its backup.
enum class Rewrite { Marked, Every };
// ErrUPDTAdjustPartitionSize for a board that rewrites as said. With Marked,
// a plan that would move a reserved partition, or the flash between two
// entries, is refused (logged) and left as it was.
int AdjustPlan(KAVO_BOOT_IMAGE *pPlan, int nEntries, Rewrite rewrite);

// The erase blocks a length needs, rounded up.
inline int64_t BlocksFor(uint64_t length, uint32_t eraseBlock)
{
    return static_cast<int64_t>(length / eraseBlock + (length % eraseBlock != 0));
}

}  // namespace updt::mtd
