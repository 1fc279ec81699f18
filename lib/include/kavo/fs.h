// Mounted file systems and volume paths, answered from the kernel's mount
// table and file-system statistics. Nothing is kept between calls.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "vlibc/list.h"

inline constexpr const char *FS_MOUNTS_PATH = "/proc/mounts";

// Volume types: single bits, so callers may combine them into masks.
enum : int32_t {
    VOLUME_TYPE_INTERNAL = 1,  // "/volume"
    VOLUME_TYPE_X = 2,         // "/volumeX"
    VOLUME_TYPE_USB = 4,       // "/volumeUSB"
    VOLUME_TYPE_SATA = 8,      // "/volumeSATA"
    VOLUME_TYPE_GLUSTER = 64,  // "/volumeGluster"
};

// A parsed volume path.
struct VOLUME_PATH_INFO {
    int32_t nNumber;  // the decimal number after the prefix, 0 when none follows
    int32_t nType;    // VOLUME_TYPE_*
};

// 1 and the record when szPath is a volume path, 0 when it is not, -1 when an
// argument is missing (0x0D00).
int VolumePathParse(const char *szPath, VOLUME_PATH_INFO *pInfo);

// Mode bits of a mount filter; a mask of 0 selects every mount.
enum : int32_t {
    FS_MOUNT_RW = 1,  // options begin with "rw"
    FS_MOUNT_RO = 2,  // options begin with "ro"
};

struct FS_PATH_FILTER {
    const char *szPrefix;  // the mount point must begin with it; null for any
    int32_t nMode;         // FS_MOUNT_* bits, 0 for any
};

// Appends the mount point of every selected mount (aufs left out), in
// mount-table order, to an existing list. 0, or -1 when the list is missing
// or the mount table cannot be opened.
int FSPathEnum(const FS_PATH_FILTER *pFilter, PVLIBSZLIST *ppList);

// Access of a mounted file system.
enum : int32_t {
    FS_ACCESS_RW = 1,
    FS_ACCESS_RO = 2,  // read-only or damaged ("corrupt")
};

// File-system type codes.
enum : int32_t {
    FS_TYPE_FAT = 0,
    FS_TYPE_EXT3 = 1,  // ext2/ext3, and tmpfs
    FS_TYPE_EXT4 = 2,
    FS_TYPE_BTRFS = 3,
    FS_TYPE_ZFS = 4,
    FS_TYPE_NTFS = 5,  // NTFS, and FUSE mounts
    FS_TYPE_CIFS = 6,
    FS_TYPE_HFSPLUS = 7,
    FS_TYPE_ISO9660 = 8,
    FS_TYPE_UDF = 9,
    FS_TYPE_GLUSTERFS = 10,
    FS_TYPE_UBIFS = 11,
    FS_TYPE_AUFS = 13,
    FS_TYPE_NFS = 14,
    FS_TYPE_EXFAT = 18,
    FS_TYPE_UNSUPPORTED = -1,  // never stored in a record
};

inline constexpr int FS_PATH_MAX = 256;  // mount point and device, with the terminating zero

// One mounted file system. Made by the library, released with FSInfoFree.
struct FS_INFO {
    char szMountPoint[FS_PATH_MAX];  // the directory the caller named
    char szDevice[FS_PATH_MAX];      // the mounted source
    uint64_t cbAvail;                // block size x blocks available to unprivileged users
    uint64_t cbTotal;                // block size x total blocks
    int32_t nAccess;                 // FS_ACCESS_*
    int32_t nFsType;                 // FS_TYPE_*
    uint64_t nFreeInodes;
    uint64_t nTotalInodes;
};

// The type code for a mount-table type name and a statistics magic number.
int FSTypeCodeGet(const char *szTypeName, uint64_t magic);

// Looks up every name of the list in the mount table. Returns the number of
// names found mounted with a supported type and hands back an array with one
// slot per name, in list order (empty slots are null; free each record with
// FSInfoFree and the array with free()). -1 on failure, the array then null.
int FSInfoGetAll(const VLIBSZLIST *pList, FS_INFO ***pppInfo);
// 1 and the record when szPath is a mount point of a supported type, 0 and no
// record when it is not, -1 on failure.
int FSInfoGet(const char *szPath, FS_INFO **ppInfo);
// Releases a record; null is accepted.
void FSInfoFree(FS_INFO *pInfo);

// Bytes available to unprivileged users on the file system holding szPath,
// 0 when the statistics cannot be read.
uint64_t FSGetFsAvailSize(const char *szPath);

// Creates szPath as a directory, with its missing parents. With blReplace a
// component that exists and is not a directory is deleted and made a
// directory; otherwise the call fails (0x0800, EEXIST, for the final
// component; 0xA100, ENOTDIR, for an inner one). A mode of (mode_t)-1 means
// 0777 under the process's creation mask; any other mode is applied as given
// (the mask is restored afterwards). Created directories are given to uid:gid
// unless both are -1; a single -1 stands for the effective user or group.
// When pszStop is given it receives the place in szPath where the walk ended.
// 0, or -1 (0x0D00, 0x0200, 0x0800, 0xA100, 0x3C00).
int KAVOFSMkdirP(const char *szPath, const char **pszStop, int blReplace, uid_t uid, gid_t gid, mode_t mode);
