// The mount-table enumeration: FSPathEnum and FSInfoGetAll on a table file in
// the scratch directory. Input: a filter byte, then the table.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "internal/fs/mount_table.h"
#include "kavo/fs.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    static const std::string table = fuzz::ScratchPath("mounts");
    fuzz::WriteFile(table, fuzz::Text(data + 1, size - 1));

    static const char *const kPrefixes[] = {nullptr, "/volume", "/", "/volumeUSB1/usbshare"};
    const FS_PATH_FILTER filter{kPrefixes[selector % 4], static_cast<int32_t>((selector >> 2) % 4)};
    vlibc::UniqueSzList mounts(VLIBCSzListAlloc(8));
    if (!mounts) return 0;
    if (vlibc::internal::FSPathEnumFrom(table.c_str(), (selector & 0x10) ? nullptr : &filter, mounts.addr()) != 0) {
        std::abort();  // the table file is there
    }
    // The enumerated mount points, and a name that is not in the table,
    // looked up in the same table (statistics of host paths are only read).
    VLIBCSzListPush(mounts.addr(), "/volume9");
    FS_INFO **rgpInfo = nullptr;
    const int nFound = vlibc::internal::FSInfoGetAllFrom(table.c_str(), mounts.get(), &rgpInfo);
    if (nFound >= 0) {
        for (int i = 0; i < mounts.get()->nItem; ++i) {
            if (rgpInfo[i] == nullptr) continue;
            if (std::strcmp(rgpInfo[i]->szMountPoint, mounts.get()->ppszItem[i]) != 0) std::abort();
            FSInfoFree(rgpInfo[i]);
        }
        std::free(rgpInfo);
    }
    return 0;
}
