// The boot image table: the files the flash stage takes from the patch
// directory to the boot partition, and back from the backup on the volume.
#pragma once

#include <cstdint>

// One entry of the boot image table. The first four fields are those of the
// boot partition; boards with raw flash partitions plan their writes in the
// same entries, in the fields after them.
struct KAVO_BOOT_IMAGE {
    const char *szBootName;   // name on the boot partition and in the backup
    const char *szPatchName;  // name in the patch directory
    int blPresent;            // the patch carries the file (raw flash: write this partition)
    int blRequired;           // the patch must carry the file

    // Raw flash partition plan.
    uint32_t ulStart;     // flash start address
    uint64_t ullDataLen;  // bytes of data to write
    uint32_t ulSize;      // partition size in bytes
    int32_t nBalance;     // spare erase blocks: size / erase block - blocks needed
    int32_t nBlockDelta;  // erase blocks added to the partition by re-partitioning
};

inline constexpr int KAVO_BOOT_IMAGE_COUNT = 8;

// The table in its fixed order. The third entry is "vendor" on the boot
// partition and "vender" in the patch; both spellings are kept as they are.
inline constexpr KAVO_BOOT_IMAGE kKavoBootImages[KAVO_BOOT_IMAGE_COUNT] = {
    {"zImage", "zImage", 0, 1, 0, 0, 0, 0, 0},     {"rd.gz", "rd.gz", 0, 1, 0, 0, 0, 0, 0},
    {"vendor", "vender", 0, 0, 0, 0, 0, 0, 0},     {"grub_cksum.kavo", "grub_cksum.kavo", 0, 1, 0, 0, 0, 0, 0},
    {"hda1.tgz", "hda1.tgz", 0, 0, 0, 0, 0, 0, 0}, {"updater", "updater", 0, 0, 0, 0, 0, 0, 0},
    {"VERSION", "VERSION", 0, 0, 0, 0, 0, 0, 0},   {"checksum.kavo", "checksum.kavo", 0, 0, 0, 0, 0, 0, 0},
};
