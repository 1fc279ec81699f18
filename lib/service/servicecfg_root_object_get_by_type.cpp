/*
 * Loads one config layer of a service as a JSON object, at the path given by
 * KAVOServiceCfgConfigPathGet. The default layer must exist as a regular file, hold an object and
 * pass KAVOServiceCfgValidate. Override and runtime layers fall back to an empty object when they
 * are absent or do not parse.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "internal/error/bad_argument.h"
#include "kavo/service.h"
#include "vlibc/error.h"

json_object *KAVOServiceCfgRootObjectGetByType(const char *szServ, int nCfgType)
{
    VLIBC_REQUIRE_ARG(szServ != nullptr, "((void *)0) != szServ", nullptr);
    char szPath[KAVO_SERVICE_CFG_PATH_MAX];
    if (KAVOServiceCfgConfigPathGet(nCfgType, szServ, szPath, sizeof(szPath)) < 0) {
        VLIBC_LOG_ERR("Fail to get config for service [%s]", szServ);
        return nullptr;
    }
    struct stat st;
    // A path that exists but is not a regular file counts as absent.
    const bool blExists = stat(szPath, &st) == 0 && S_ISREG(st.st_mode);
    if (!blExists && nCfgType == KAVO_SERVICE_CFG_TYPE_DEFAULT) {
        VLIBC_LOG_ERR("service config for service [%s] is not exist", szServ);
        VLIBC_ERR_SET(ERR_VALIDATE_NO_FILE);
        return nullptr;
    }

    // A missing override or runtime file, or one that does not parse, is an empty layer.
    vlibc::JsonPtr pObj(blExists ? json_object_from_file(szPath) : nullptr);
    // This also applies to the default layer: a default file that does not parse becomes an empty
    // object here and is then checked only by KAVOServiceCfgValidate.
    if (!pObj) pObj.reset(json_object_new_object());
    if (!pObj) {
        VLIBC_LOG_ERR("Failed to create json object for service [%s]", szServ);
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }

    if (nCfgType != KAVO_SERVICE_CFG_TYPE_DEFAULT) {
        if (!json_object_is_type(pObj.get(), json_type_object)) {
            VLIBC_LOG_ERR("Incorrect object format on service [%s] type [%d] config, remove file [%s]", szServ,
                          nCfgType, szPath);
            // A layer file that parses to something other than an object, such as an array, is
            // deleted, so the next load finds it absent and gets an empty layer.
            unlink(szPath);
            VLIBC_ERR_SET(ERR_WRONG_TYPE);
            return nullptr;
        }
        return pObj.release();
    }

    if (!json_object_is_type(pObj.get(), json_type_object)) {
        VLIBC_LOG_ERR("Incorrect object format on service [%s]", szServ);
        VLIBC_ERR_SET(ERR_WRONG_TYPE);
        return nullptr;
    }
    if (KAVOServiceCfgValidate(szPath) < 0) {
        VLIBC_LOG_ERR("Failed to validate service file [%s]", szPath);
        return nullptr;
    }
    return pObj.release();
}
