// Whether a patch can be unpacked on this machine: room on the system
// partition and on the data volumes, the model, and the upgrade path of the
// running system and (in a network installation) of the one on the disks.
// Sizes are in KiB unless a name says otherwise.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/updater_util.h"
#include "updater/result.h"

// The system partition of models with an array, and the disk of the others.
inline constexpr const char *UPDT_RAID_SYS_PART_DEV = "/dev/md0";
inline constexpr const char *UPDT_SYS_DISK = "/dev/sda";
inline constexpr const char *UPDT_SFDISK_PATH = "/sbin/sfdisk";

// Room kept free on the system partition beyond the unpacked root file system.
inline constexpr std::int64_t UPDT_SYS_PART_RESERVE = 10240;
// A resizeable system partition counts with this capacity, whatever its size.
inline constexpr std::uint64_t UPDT_RESIZEABLE_SYS_PART_SIZE = 361431;
// Partition 3 must start after this sector for partition 1 to be resizeable.
inline constexpr unsigned long long UPDT_PART3_START_LIMIT = 1333331;
// The only partition-1 sizes (sectors) that are resizeable.
inline constexpr long long UPDT_RESIZEABLE_PART1_SECTORS[] = {530082, 273042};
// Installed builds above this one skip the data-volume rule.
inline constexpr int UPDT_DATA_VOLUME_RULE_LAST_BUILD = 7277;

// UPDT_OK when the patch in the run settings' szPatchDir may be unpacked here, with its
// record in *pPatchInfo; otherwise the result code of the version readers or
// the upgrade path rules, UPDT_ERR_NO_SPACE, UPDT_ERR_OTHER_MODEL, or (network
// installation) UPDT_ERR_MOUNT_ROOT. The two room shortages leave a text for
// the user as "extramsg" in the message file.
int CheckPackageSize(int blNetInstall, UPDT_PATCH_INFO *pPatchInfo);

// 1 when the system partition holds extractSize + 10240 KiB, else 0 (logged).
// The capacity it counted goes to *pCapacity when given (0 when none was read).
int UPDTCheckSysPartSize(std::int64_t extractSize, std::uint64_t *pCapacity = nullptr);
// 1 when a system partition 1 of llSectors sectors may be resized, else 0.
int UPDTIsSysPartResizeable(long long llSectors);
// Partition n of a disk ("/dev/sda" or "sda") as the partition tool reports
// it: the size in 512-byte sectors, with the start sector and the type in
// *pStart and *pType; -1 when the tool prints no usable first line.
long long RCPartitionConfigs(int n, const char *szDisk, unsigned long long *pStart, unsigned int *pType);
// The same from the tool's listing, read from pListing.
long long RCPartitionListingRead(std::FILE *pListing, unsigned long long *pStart, unsigned int *pType);

// Room for the unpacked packages on the data volumes.
enum UPDT_VOLUME_ROOM {
    UPDT_VOLUME_ROOM_FAILED = -1,  // the mounts could not be examined
    UPDT_VOLUME_ROOM_NONE = 0,     // an internal volume is mounted, none has room
    UPDT_VOLUME_ROOM_OK = 1,       // an internal volume has room, or none is mounted
};
// The data-volume rule: an internal volume mounted read-write must offer more
// than twice the package size. Its log lines carry szCaller. The room of the
// internal volumes it looked at, the most of them, goes to *pAvail when given.
UPDT_VOLUME_ROOM UPDTCheckDataVolumeRoom(std::int64_t packageSize, const char *szCaller,
                                         std::uint64_t *pAvail = nullptr);

// The update analysis of CheckPackageSize step by step, in its order. Each
// step reads what the steps before it read and hands back UPDT_OK or the code
// that refuses the patch; the analysis stops at the first refusal, a caller
// that only judges the patch may go on with the steps whose inputs were read.
enum class UPDT_ANALYSIS_STEP {
    PATCH_VERSION,     // the patch's VERSION (reads the patch record)
    SYS_PART_ROOM,     // room on the system partition (needs the patch record)
    SYS_VERSION,       // the installed system's VERSION (reads the system record)
    UPGRADE_PATH,      // the version, build and release rules (needs both)
    MODEL,             // the patch is for this model (needs both)
    DATA_VOLUME_ROOM,  // room on the data volumes, for installed builds up to 7277 (needs both)
};
inline constexpr UPDT_ANALYSIS_STEP kUpdtAnalysisSteps[] = {
    UPDT_ANALYSIS_STEP::PATCH_VERSION, UPDT_ANALYSIS_STEP::SYS_PART_ROOM, UPDT_ANALYSIS_STEP::SYS_VERSION,
    UPDT_ANALYSIS_STEP::UPGRADE_PATH,  UPDT_ANALYSIS_STEP::MODEL,         UPDT_ANALYSIS_STEP::DATA_VOLUME_ROOM,
};

// What the steps read and the numbers of the two room rules, in KiB.
struct UPDT_ANALYSIS {
    const char *szPatchDir = nullptr;
    int blNetInstall = 0;
    UPDT_PATCH_INFO patch{};
    UPDT_SYS_INFO sys{};
    bool blPatchRead = false;
    bool blSysRead = false;
    std::uint64_t sysPartCapacity = 0;  // what the system partition counts as
    std::int64_t sysPartRequired = 0;   // the unpacked root file system and the reserve
    bool blVolumeRuleApplies = false;   // the installed build is one the data-volume rule is for
    std::uint64_t volumeAvail = 0;      // the most room of an internal volume looked at
    std::int64_t volumeRequired = 0;    // twice the unpacked packages
};

// Runs one step. UPDT_OK, or its refusal.
int UPDTAnalysisStep(UPDT_ANALYSIS_STEP step, UPDT_ANALYSIS &analysis);
