/*
 * Describes mounted file systems for a list of mount-point names. FSInfoGetAllFrom walks the mount
 * table, matches each entry to a name, and fills a heap record from statfs with device, access,
 * sizes, inode counts and type code. Records go into a calloc'd array indexed like the list, null
 * where a name was unmounted or undescribable. The caller frees records with FSInfoFree and the
 * array with free. FSInfoGet wraps this for a single path.
 */
#include <sys/statfs.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "internal/fs/mount_table.h"
#include "kavo/fs.h"
#include "vlibc/error.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"

namespace {

struct MagicCode {
    uint64_t magic;
    int32_t code;
};

// Maps statfs f_type magics to type codes. The first equal entry wins, and several magics may
// share one code.
constexpr MagicCode kMagicCodes[] = {
    {0x4D44, FS_TYPE_FAT},      {0xEF53, FS_TYPE_EXT3},     {0x01021994, FS_TYPE_EXT3},  {0x9123683E, FS_TYPE_BTRFS},
    {0x2FC12FC1, FS_TYPE_ZFS},  {0x5346544E, FS_TYPE_NTFS}, {0x65735546, FS_TYPE_NTFS},  {0xFF534D42, FS_TYPE_CIFS},
    {0x482B, FS_TYPE_HFSPLUS},  {0x9660, FS_TYPE_ISO9660},  {0x15013346, FS_TYPE_UDF},   {0x24051905, FS_TYPE_UBIFS},
    {0x61756673, FS_TYPE_AUFS}, {0x6969, FS_TYPE_NFS},      {0x2011BAB0, FS_TYPE_EXFAT},
};

bool CopyWhole(char (&dst)[FS_PATH_MAX], std::string_view src)
{
    // A source that is too long is rejected rather than truncated: FS_PATH_MAX bytes or more
    // leaves no room for the terminating zero.
    if (src.size() >= sizeof(dst)) return false;
    std::memcpy(dst, src.data(), src.size());
    dst[src.size()] = '\0';
    return true;
}

// Fills the record for one mount-table entry. False when its file system
// cannot be described: a name too long for the record, statistics that cannot
// be read, an unsupported type.
bool DescribeMount(FS_INFO *pInfo, const char *szMountPoint, const mntent &entry)
{
    if (!CopyWhole(pInfo->szMountPoint, szMountPoint) || !CopyWhole(pInfo->szDevice, entry.mnt_fsname)) {
        return false;
    }
    // Options starting with "ro", or containing "corrupt" anywhere, mark the mount read-only.
    const bool readOnly = vlibc::internal::OptionsBeginWith(entry, "ro") ||
                          std::strstr(entry.mnt_opts, "corrupt") != nullptr;
    pInfo->nAccess = readOnly ? FS_ACCESS_RO : FS_ACCESS_RW;
    struct statfs st;
    if (::statfs(szMountPoint, &st) != 0) {
        VLIBC_LOG_ERR("Failed to statfs %s", szMountPoint);
        return false;
    }
    pInfo->cbAvail = static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
    pInfo->cbTotal = static_cast<uint64_t>(st.f_bsize) * st.f_blocks;
    pInfo->nFreeInodes = st.f_ffree;
    pInfo->nTotalInodes = st.f_files;
    // The type name is checked before the magic, so an ext4 mount, whose magic 0xEF53 the table
    // maps to FS_TYPE_EXT3, gets FS_TYPE_EXT4 instead.
    pInfo->nFsType = FSTypeCodeGet(entry.mnt_type, static_cast<uint32_t>(st.f_type));
    return pInfo->nFsType != FS_TYPE_UNSUPPORTED;
}

void FreeAll(FS_INFO **rgpInfo, int nSlots)
{
    if (rgpInfo == nullptr) return;
    // Slots of unmatched names are null, which FSInfoFree, being free, accepts.
    for (int i = 0; i < nSlots; ++i) FSInfoFree(rgpInfo[i]);
    std::free(rgpInfo);
}

}  // namespace

int FSTypeCodeGet(const char *szTypeName, uint64_t magic)
{
    if (szTypeName != nullptr) {
        if (std::strcmp(szTypeName, "ext4") == 0) return FS_TYPE_EXT4;
        if (std::strcmp(szTypeName, "fuse.glusterfs") == 0) return FS_TYPE_GLUSTERFS;
    }
    for (const auto &entry : kMagicCodes) {
        if (entry.magic == magic) return entry.code;
    }
    return FS_TYPE_UNSUPPORTED;
}

void FSInfoFree(FS_INFO *pInfo) { std::free(pInfo); }

int vlibc::internal::FSInfoGetAllFrom(const char *szMounts, const VLIBSZLIST *pList, FS_INFO ***pppInfo)
{
    if (pList == nullptr || pppInfo == nullptr) {
        VLIBC_LOG_ERR("null input found in FSInfoGetAll()");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        if (pppInfo != nullptr) *pppInfo = nullptr;
        return -1;
    }
    *pppInfo = nullptr;
    vlibc::internal::MountTable table(szMounts);
    if (!table.isOpen()) {
        VLIBC_LOG_ERR("Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    // At least one slot is allocated, so an empty list still yields a non-null array. With nSlots
    // zero the matching loop never runs, so the modulo never divides by zero.
    const int nSlots = pList->nItem;
    // An array of pointers: the size of a pointer is meant.
    // NOLINTNEXTLINE(bugprone-sizeof-expression)
    FS_INFO **rgpInfo = static_cast<FS_INFO **>(std::calloc(nSlots > 0 ? nSlots : 1, sizeof(FS_INFO *)));
    if (rgpInfo == nullptr) {
        VLIBC_LOG_ERR("Failed to calloc for FS_INFO pointer array");
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }

    // Each entry is compared with the names starting after the last match and
    // wrapping around, so names listed in mount-table order are found at once.
    int last = -1;
    while (const mntent *entry = table.next()) {
        int match = -1;
        for (int tried = 0; tried < nSlots; ++tried) {
            // Example: with three names and the last match at 1, the names are tried in the order
            // 2, 0, 1.
            const int i = (last + 1 + tried) % nSlots;
            if (std::strcmp(pList->ppszItem[i], entry->mnt_dir) == 0) {
                match = i;
                break;
            }
        }
        if (match < 0) continue;
        last = match;
        const char *szName = pList->ppszItem[match];
        FS_INFO *pInfo = static_cast<FS_INFO *>(std::calloc(1, sizeof(FS_INFO)));
        if (pInfo == nullptr) {
            VLIBC_LOG_ERR("Failed to calloc for %s", szName);
            VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
            FreeAll(rgpInfo, nSlots);
            return -1;
        }
        // A mount that cannot be described leaves a null slot, still replacing any earlier record
        // for the same point.
        if (!DescribeMount(pInfo, szName, *entry)) {
            FSInfoFree(pInfo);
            pInfo = nullptr;
        }
        // A mount point mounted twice is described by its last entry.
        FSInfoFree(rgpInfo[match]);
        rgpInfo[match] = pInfo;
    }

    int nFound = 0;
    // The result counts described mounts, not list entries.
    for (int i = 0; i < nSlots; ++i) nFound += rgpInfo[i] != nullptr;
    *pppInfo = rgpInfo;
    return nFound;
}

int FSInfoGetAll(const VLIBSZLIST *pList, FS_INFO ***pppInfo)
{
    return vlibc::internal::FSInfoGetAllFrom(FS_MOUNTS_PATH, pList, pppInfo);
}

int FSInfoGet(const char *szPath, FS_INFO **ppInfo)
{
    if (szPath == nullptr || ppInfo == nullptr) {
        VLIBC_LOG_ERR("bad parameter");
        return -1;
    }
    *ppInfo = nullptr;
    vlibc::UniqueSzList list(VLIBCSzListAlloc(1024));
    if (!list || VLIBCSzListPush(list.addr(), szPath) < 0) return -1;
    FS_INFO **rgpInfo = nullptr;
    const int ret = FSInfoGetAll(list.get(), &rgpInfo);
    // The array is null only on failure. With an array, a return of 0 leaves *ppInfo null.
    if (rgpInfo == nullptr) {
        VLIBC_LOG_ERR("FSInfoGetAll(): rgpFSInfo is NULL");
        return ret;
    }
    *ppInfo = rgpInfo[0];
    std::free(rgpInfo);
    return ret;
}
