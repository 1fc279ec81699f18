/*
 * Appends the strings of one info type's array, read from the service's merged config, to the
 * caller's list. ServiceCfgInfoFind maps the type to a key and an optional enclosing object. When
 * that enclosing object is missing the result is 0; when it holds another type the result is an
 * error.
 */
#include "internal/service/service_cfg.h"
#include "kavo/service.h"
#include "vlibc/error.h"
#include "vlibc/list.h"

int KAVOServiceCfgConfigInfoGet(const char *szServ, int nInfoType, PVLIBSZLIST *ppList)
{
    const vlibc::internal::ServiceCfgInfo *pInfo = vlibc::internal::ServiceCfgInfoFind(nInfoType);
    if (szServ == nullptr || ppList == nullptr || *ppList == nullptr || pInfo == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const vlibc::JsonPtr pMerged(KAVOServiceCfgRootObjectGet(szServ));
    if (!pMerged) return -1;
    if (!json_object_is_type(pMerged.get(), json_type_object)) {
        VLIBC_ERR_SET(ERR_WRONG_TYPE);
        return -1;
    }
    json_object *pContainer = pMerged.get();
    if (pInfo->szInside != nullptr) {
        if (!json_object_object_get_ex(pMerged.get(), pInfo->szInside, &pContainer)) return 0;
        if (!json_object_is_type(pContainer, json_type_object)) {
            VLIBC_ERR_SET(ERR_WRONG_TYPE);
            return -1;
        }
    }
    // Success gives 0, not the count of the list.
    return KAVOServiceCfgListGetFromArray(pContainer, pInfo->szKey, ppList) < 0 ? -1 : 0;
}
