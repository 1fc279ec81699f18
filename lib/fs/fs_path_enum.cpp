/*
 * Appends mount points from the mount table to a caller's string list. A mount is kept when its
 * path starts with the filter prefix and its options begin with "ro" or "rw" as the filter mode
 * asks.
 */
#include <cstring>

#include "internal/fs/mount_table.h"
#include "kavo/fs.h"
#include "vlibc/error.h"
#include "vlibc/list.h"

namespace {

bool Selected(const FS_PATH_FILTER &filter, const mntent &entry)
{
    if (filter.szPrefix != nullptr && std::strncmp(entry.mnt_dir, filter.szPrefix, std::strlen(filter.szPrefix)) != 0) {
        return false;
    }
    // A zero mode keeps every mount that passed the prefix test; otherwise one matching flag
    // suffices.
    if (filter.nMode == 0) return true;
    using vlibc::internal::OptionsBeginWith;
    return ((filter.nMode & FS_MOUNT_RO) && OptionsBeginWith(entry, "ro")) ||
           ((filter.nMode & FS_MOUNT_RW) && OptionsBeginWith(entry, "rw"));
}

}  // namespace

int vlibc::internal::FSPathEnumFrom(const char *szMounts, const FS_PATH_FILTER *pFilter, PVLIBSZLIST *ppList)
{
    // The list must already be allocated, since names are only appended to it.
    if (ppList == nullptr || *ppList == nullptr) {
        VLIBC_LOG(LOG_DEBUG, "bad parameter");
        return -1;
    }
    vlibc::internal::MountTable table(szMounts);
    if (!table.isOpen()) {
        VLIBC_LOG(LOG_DEBUG, "Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    while (const mntent *entry = table.next()) {
        if (pFilter == nullptr || Selected(*pFilter, *entry)) {
            VLIBCSzListPush(ppList, entry->mnt_dir);  // a failed push drops the name
        }
    }
    return 0;
}

int FSPathEnum(const FS_PATH_FILTER *pFilter, PVLIBSZLIST *ppList)
{
    return vlibc::internal::FSPathEnumFrom(FS_MOUNTS_PATH, pFilter, ppList);
}
