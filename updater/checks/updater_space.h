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
int UPDTCheckSysPartSize(std::int64_t extractSize);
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
// than twice the package size. Its log lines carry szCaller.
UPDT_VOLUME_ROOM UPDTCheckDataVolumeRoom(std::int64_t packageSize, const char *szCaller);
