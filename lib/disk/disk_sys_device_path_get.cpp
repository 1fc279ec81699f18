#include <cstring>
#include <string_view>

#include "vlibc/disk.h"
#include "vlibc/error.h"
#include "vlibc/support.h"

namespace {

// Copies the whole path with its zero, or nothing: a cut device name would
// name another device.
int CopyWhole(std::string_view path, char *szOut, int cbOut)
{
    if (path.size() + 1 > static_cast<size_t>(cbOut)) return -1;
    std::memcpy(szOut, path.data(), path.size());
    szOut[path.size()] = '\0';
    return 0;
}

}  // namespace

int VLIBCDiskSysDevicePathGet(char *szDevPath, int cbDevPath)
{
    const int blRaid = VLIBCSupportRaid();
    // A negative size is refused like zero.
    if (szDevPath == nullptr || cbDevPath <= 0) {
        VLIBC_LOG_ERR("out put szDevPath can not be NULL and path length can't be zero");
        return -1;
    }
    if (blRaid) return CopyWhole("/dev/md0", szDevPath, cbDevPath);
    if (VLIBCSupportSas()) {
        VLIBC_LOG_ERR("SAS model should goes here ! Please check kavoinfo.conf or implement 1 bay sas logic here");
        return -1;
    }
    return CopyWhole("/dev/sda1", szDevPath, cbDevPath);
}
