// Reads the kernel's mount table entry by entry, leaving out aufs mounts,
// which no file-system query of the library reports.
#pragma once

#include <mntent.h>

#include <cstdio>
#include <cstring>

#include "kavo/fs.h"

namespace vlibc::internal {

class MountTable {
public:
    // The kernel's table, or a file in its format.
    explicit MountTable(const char *szPath = FS_MOUNTS_PATH) : file_(::setmntent(szPath, "re")) {}
    ~MountTable()
    {
        if (file_ != nullptr) ::endmntent(file_);
    }
    MountTable(const MountTable &) = delete;
    MountTable &operator=(const MountTable &) = delete;

    bool isOpen() const { return file_ != nullptr; }

    // The next entry; its strings live in the reader's 4096-byte buffer until
    // the next call. False at the end of the table.
    const mntent *next()
    {
        while (::getmntent_r(file_, &entry_, buf_, sizeof(buf_)) != nullptr) {
            if (std::strcmp(entry_.mnt_type, "aufs") != 0) return &entry_;
        }
        return nullptr;
    }

private:
    std::FILE *file_;
    mntent entry_{};
    char buf_[4096];
};

// FSPathEnum and FSInfoGetAll on the mount table at szMounts (FS_MOUNTS_PATH
// for the public forms).
int FSPathEnumFrom(const char *szMounts, const FS_PATH_FILTER *pFilter, PVLIBSZLIST *ppList);
int FSInfoGetAllFrom(const char *szMounts, const VLIBSZLIST *pList, FS_INFO ***pppInfo);

inline bool OptionsBeginWith(const mntent &entry, const char *szPrefix)
{
    return std::strncmp(entry.mnt_opts, szPrefix, std::strlen(szPrefix)) == 0;
}

}  // namespace vlibc::internal
