/*
 * Replaces one info type's string array in the single config layer that the type belongs to, then
 * writes that layer back. When the type has an enclosing object and it is missing or not an
 * object, a new empty object is put under its key. The array key is then dropped and, for a
 * non-empty list, added again as a fresh array built by ArrayFromList.
 */
#include "internal/service/service_cfg.h"
#include "kavo/service.h"
#include "vlibc/error.h"
#include "vlibc/list.h"

namespace {

// A new array of the list's strings in list order, or null (0x0200).
json_object *ArrayFromList(const VLIBSZLIST *pList)
{
    vlibc::JsonPtr pArray(json_object_new_array());
    if (!pArray) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    for (int i = 0; i < pList->nItem; ++i) {
        vlibc::JsonPtr pString(json_object_new_string(VLIBCSzListGet(pList, i)));
        if (!pString || json_object_array_add(pArray.get(), pString.get()) != 0) {
            VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        static_cast<void>(pString.release());  // now held by the array
    }
    return pArray.release();
}

}  // namespace

int KAVOServiceCfgConfigInfoSet(const char *szServ, int nInfoType, const VLIBSZLIST *pList)
{
    const vlibc::internal::ServiceCfgInfo *pInfo = vlibc::internal::ServiceCfgInfoFind(nInfoType);
    if (szServ == nullptr || pInfo == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // Only the info list's own layer is read and written.
    const vlibc::JsonPtr pRoot(KAVOServiceCfgRootObjectGetByType(szServ, pInfo->nCfgType));
    // A missing override or runtime file loads as an empty object, so null here means a real
    // failure.
    if (!pRoot) {
        VLIBC_LOG_ERR("Failed to get json object for set service config info");
        return -1;
    }
    if (!json_object_is_type(pRoot.get(), json_type_object)) {
        VLIBC_ERR_SET(ERR_WRONG_TYPE);
        return -1;
    }

    json_object *pContainer = pRoot.get();
    if (pInfo->szInside != nullptr) {
        if (!json_object_object_get_ex(pRoot.get(), pInfo->szInside, &pContainer) ||
            !json_object_is_type(pContainer, json_type_object)) {
            // Made when the enclosing key is absent or holds something that is not an object.
            pContainer = json_object_new_object();
            if (pContainer == nullptr ||
                !vlibc::internal::JsonObjectAddOwned(pRoot.get(), pInfo->szInside, pContainer)) {
                VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
                return -1;
            }
        }
    }
    // Deleting first means that a null or empty list leaves the key absent rather than holding an
    // empty array.
    json_object_object_del(pContainer, pInfo->szKey);
    if (pList != nullptr && pList->nItem > 0) {
        json_object *pArray = ArrayFromList(pList);
        if (pArray == nullptr) return -1;
        if (!vlibc::internal::JsonObjectAddOwned(pContainer, pInfo->szKey, pArray)) {
            VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    // The layer is written on every call, even when the key was already absent and nothing
    // changed.
    return KAVOServiceCfgRootObjectSet(szServ, pRoot.get(), pInfo->nCfgType);
}
