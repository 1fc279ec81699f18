#include <cstring>
#include <string>
#include <string_view>

#include "internal/error/bad_argument.h"
#include "kavo/service.h"
#include "vlibc/error.h"

int KAVOServiceCfgConfigPathGet(int nCfgType, const char *szServ, char *szPath, int cbPath)
{
    VLIBC_REQUIRE_ARG(szServ != nullptr, "((void *)0) != szServ", -1);
    VLIBC_REQUIRE_ARG(szPath != nullptr, "((void *)0) != szPath", -1);
    VLIBC_REQUIRE_ARG(cbPath >= 1, "0 < cbPath", -1);
    // A service name is one file name in the layer's directory: a name with
    // "/" or ".." could reach another file.
    const std::string_view serv(szServ);
    if (serv.find('/') != std::string_view::npos || serv.find("..") != std::string_view::npos) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const char *szDir = nullptr;
    switch (nCfgType) {
    case KAVO_SERVICE_CFG_TYPE_DEFAULT:
        szDir = KAVO_SERVICE_CFG_DEFAULT_DIR;
        break;
    case KAVO_SERVICE_CFG_TYPE_OVERRIDE:
        szDir = KAVO_SERVICE_CFG_OVERRIDE_DIR;
        break;
    case KAVO_SERVICE_CFG_TYPE_RUNTIME:
        szDir = KAVO_SERVICE_CFG_RUNTIME_DIR;
        break;
    default:
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // A cut path would name another file: a path that does not fit is refused whole.
    const std::string path = std::string(szDir) + "/" + szServ + ".cfg";
    if (path.size() >= static_cast<size_t>(cbPath)) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    std::memcpy(szPath, path.c_str(), path.size() + 1);
    return 0;
}
