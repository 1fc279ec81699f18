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
    MountTable() : file_(::setmntent(FS_MOUNTS_PATH, "re")) {}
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

inline bool OptionsBeginWith(const mntent &entry, const char *szPrefix)
{
    return std::strncmp(entry.mnt_opts, szPrefix, std::strlen(szPrefix)) == 0;
}

}  // namespace vlibc::internal
