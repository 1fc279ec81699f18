#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "kavo/service.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"

namespace {

// Room for a default file's full path, with the terminating zero.
constexpr size_t kCfgPathSize = 255;

}  // namespace

int KAVOServiceCfgEnum(PVLIBSZLIST *ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vlibc::UniqueSzList names(VLIBCSzListAlloc(1024));
    if (!names) return -1;
    if (VLIBCFileEnumDir(KAVO_SERVICE_CFG_DEFAULT_DIR, nullptr, names.addr(), VLIBC_ENUM_FILE) < 0) return -1;

    for (int i = 0; i < names.get()->nItem; ++i) {
        const char *szName = VLIBCSzListGet(names.get(), i);
        if (!std::string_view(szName).ends_with(".cfg")) continue;
        char szPath[kCfgPathSize];
        const int cchPath = std::snprintf(szPath, sizeof(szPath), "%s/%s", KAVO_SERVICE_CFG_DEFAULT_DIR, szName);
        // A cut path would name another file; such a name is left alone.
        if (cchPath < 0 || static_cast<size_t>(cchPath) >= sizeof(szPath)) continue;

        if (KAVOServiceCfgValidate(szPath) == 0) {
            if (VLIBCSzListPush(ppList, szPath) < 0) return -1;
            continue;
        }
        // Invalid default files are moved aside, out of every later enumeration.
        if (mkdir(KAVO_SERVICE_CFG_ERROR_DIR, 0755) != 0) {
            VLIBC_LOG_ERR("Failed to mkdir [%s] errno=%d/%m", KAVO_SERVICE_CFG_ERROR_DIR, errno);
        }
        const std::string strErrorPath = std::string(KAVO_SERVICE_CFG_ERROR_DIR) + "/" + szName;
        if (rename(szPath, strErrorPath.c_str()) != 0) {
            VLIBC_LOG_ERR("Failed to move file [%s] to [%s] errno=%d/%m", szPath, strErrorPath.c_str(), errno);
        }
    }
    return 0;
}
