// Raw flash (MTD) partition update, for boards whose boot media is a raw
// flash partitioned by a RedBoot FIS directory: boards whose FIS directory
// entries describe the flash partitions, and msys boards, whose flash driver
// keeps the partition table itself and formats and partitions on request.
//
// The plan is the boot image table (updater_boot_image.h) with its raw flash
// fields: which partition gets which image, where it lies, and how many erase
// blocks it has to spare (balance) or must take from another partition. An
// update plans, backs the old partitions up into "b@ckup" in the patch
// directory, moves whole erase blocks to a partition whose image has grown,
// writes the images with dd and, after a failure, writes the backups back.
// The update run of this system does not use it: its boot media are the boot
// device's partitions.
#pragma once

#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>

#include "common/updater_boot_image.h"

// One entry of the RedBoot FIS directory of a 32-bit board (256 bytes). The
// name is not zero-ended when it fills its 16 bytes.
struct UPDT_FIS_PART {
    char szName[16];
    uint32_t ulFlashBase;
    uint32_t ulMemBase;
    uint32_t ulSize;
    uint32_t ulEntryPoint;
    uint32_t ulDataLen;
    uint8_t rgReserved[256 - 36];
};
static_assert(sizeof(UPDT_FIS_PART) == 256);
static_assert(offsetof(UPDT_FIS_PART, ulFlashBase) == 16 && offsetof(UPDT_FIS_PART, ulSize) == 24 &&
              offsetof(UPDT_FIS_PART, ulDataLen) == 32);

// A partition's device: the caller's table ends with an entry without name.
struct UPDT_MTD_DEVICE {
    const char *szName;
    const char *szDevice;
};

// FIS names that are never updated nor give blocks to another partition.
inline constexpr const char *UPDT_FIS_DIRECTORY = "FIS Directory";
inline constexpr const char *UPDT_FIS_REDBOOT = "RedBoot";
inline constexpr const char *UPDT_FIS_RESERVED[] = {"vendor", "RedBoot Config", UPDT_FIS_DIRECTORY};
// The boot loader's image: compared with the flash before it is written, and
// never a donor of blocks.
inline constexpr const char *UPDT_REDBOOT_IMAGE = "RedBoot.msys";

// The partitions' devices by number, "/dev/mtd0" being the first.
inline constexpr const char *UPDT_MTD_DEVICE_PREFIX = "/dev/mtd";
// Old contents of each partition, as "mtd_<name>" in this directory of the patch directory.
inline constexpr const char *UPDT_MTD_BACKUP_DIR = "b@ckup";
// Where the boot loader's image is filled up to the flash's size to compare it.
inline constexpr const char *UPDT_MTD_SCRATCH = "/tmp/imgbuff.tmp";
// dd's block size for every image and backup.
inline constexpr unsigned UPDT_MTD_DD_BLOCK = 16384;

// msys boards: a fixed erase block and capacity, eight partitions.
inline constexpr uint32_t UPDT_MSYS_ERASE_BLOCK = 16384;
inline constexpr int UPDT_MSYS_FLASH_BLOCKS = 967;
inline constexpr int UPDT_MSYS_PARTITIONS = 8;

// The msys driver's requests on "/dev/mtd0".
struct UPDT_MSYS_PART_INFO {
    uint32_t ulSize;     // bytes
    uint32_t ulDataLen;  // bytes written
};
inline constexpr unsigned long UPDT_MSYS_GET_TABLE = _IOR('M', 0x1A, UPDT_MSYS_PART_INFO);  // eight of them
inline constexpr unsigned long UPDT_MSYS_FORMAT = _IOW('M', 0x18, int);                     // erase blocks
inline constexpr unsigned long UPDT_MSYS_PARTITION = _IOW('M', 0x19, uint32_t[2]);          // eight block counts
static_assert(UPDT_MSYS_GET_TABLE == 0x80084D1AUL && UPDT_MSYS_FORMAT == 0x40044D18UL &&
              UPDT_MSYS_PARTITION == 0x40084D19UL);

// The erase block size of the flash being planned: from the flash's device
// information (FIS boards) or UPDT_MSYS_ERASE_BLOCK (msys boards).
extern uint32_t gEraseBlockSize;

// The plan: a working copy of the boot image table's eight entries, whose
// partition names (szBootName) and image names (szPatchName) a board's caller
// may change.
KAVO_BOOT_IMAGE *UPDTFlashPlan();

// The partition device table the lookups use (the caller keeps it alive).
void UPDTSetMtdDeviceTable(const UPDT_MTD_DEVICE *pTable);
// The device of a partition name (compared without regard to case), or null.
const char *SzUPDTGetDeviceByName(const char *szName);
// Index of the record with that name (compared without regard to case), or -1.
int GetIdxByName(const char *szName, const UPDT_FIS_PART *pParts, int nParts);
// 1 for a reserved FIS name (compared without regard to case), else 0.
int UPDTIsReservedFisPart(const char *szName);
// Reads a flash device's information (cbInfo at least 32). 0, or -1 (logged).
int KAVOMTDGetDeviceInfo(const char *szDevice, mtd_info_user *pInfo, int cbInfo);

// FIS boards. Plans every entry from the records (the FIS directory read by
// the caller) and the patch's images. 0, or -1 (logged) when the flash or the
// table cannot be read right, an entry has no partition, or the images do not
// fit the flash. Nothing is written.
int UPDTInitPatchInfo(const UPDT_FIS_PART *pParts, int nParts);
// Copies every record's partition to "b@ckup/mtd_<name>" in the patch
// directory (made afresh). 0, or -1 (logged).
int UPDTBackupOldPartition(const UPDT_FIS_PART *pParts, int nParts);
// Moves erase blocks, one at a time, to every entry whose balance is negative
// from the entry with the most to spare, then moves the partitions behind
// each change and marks the changed ones for writing. 0, or -1 (logged; the
// plan is left as it was) when no partition can spare a block, or when blocks
// would move across a reserved partition or across flash between two entries:
// a FIS board writes only the marked partitions, and what lies there would
// move without being written. (An msys board writes every partition again
// after partitioning; UPDTMSysDoPatch adjusts its plan without that limit.)
int ErrUPDTAdjustPartitionSize(KAVO_BOOT_IMAGE *pPlan, int nEntries);

// msys boards. The driver's eight partitions as records named after the
// plan's entries: 8, or -1 (logged).
int UPDTMSysGetPartitionInfo(UPDT_FIS_PART *pParts);
// Plans the entries from the records in order. 0, or -1 (logged).
int UPDTMSysInitPatchInfo(const UPDT_FIS_PART *pParts, int nParts);
// Formats the flash and partitions it with eight block counts. 0, or -1 (logged).
int UPDTMSysFormat(const int *rgBlocks, int nBlocks);
// Writes the planned images, partitioning the flash again first when an image
// has grown (*pblRepartitioned is then set). 0, or -1 (logged) when a write
// failed: the caller rolls back.
int UPDTMSysDoPatch(const UPDT_FIS_PART *pParts, int nParts, int *pblRepartitioned);
// Writes every partition back from "b@ckup", restoring the old partition
// table first when the flash was partitioned again. 0, or -1 (logged) when
// anything failed.
int UPDTMSysRollBack(const UPDT_FIS_PART *pParts, int nParts, int blRepartitioned);
