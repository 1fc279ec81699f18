/*
 * Tells whether a service's config sets "is_package" to exactly "yes". Any lookup result other
 * than 1 counts as no.
 */
#include <cstring>

#include "internal/error/bad_argument.h"
#include "kavo/service.h"
#include "vlibc/error.h"

int VLIBCServiceIsPackage(const char *szService)
{
    VLIBC_REQUIRE_ARG(szService != nullptr, "((void *)0) != szService", 0);
    char szValue[32] = {};
    if (KAVOServiceCfgStringValueGet(szService, "is_package", szValue, sizeof(szValue)) != 1) return 0;
    return std::strcmp(szValue, "yes") == 0 ? 1 : 0;
}
