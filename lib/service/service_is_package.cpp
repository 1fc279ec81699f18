#include <cstring>

#include "kavo/service.h"
#include "vlibc/error.h"

int VLIBCServiceIsPackage(const char *szService)
{
    if (szService == nullptr) {
        VLIBC_LOG_ERR("Invaild Argument (%s)=[%d]\n", "((void *)0) != szService", 0);
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    char szValue[32] = {};
    if (KAVOServiceCfgStringValueGet(szService, "is_package", szValue, sizeof(szValue)) != 1) return 0;
    return std::strcmp(szValue, "yes") == 0 ? 1 : 0;
}
