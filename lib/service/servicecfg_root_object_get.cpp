/*
 * Builds a service's effective config by laying the override layer and then the runtime layer over
 * the default layer. ServiceCfgMergeLayer copies each top-level key of a layer into the merged
 * object, so the later layer wins.
 */
#include <json-c/json_object_iterator.h>

#include "internal/service/service_cfg.h"
#include "kavo/service.h"
#include "vlibc/error.h"

bool vlibc::internal::ServiceCfgMergeLayer(json_object *pMerged, json_object *pLayer)
{
    json_object_iterator it = json_object_iter_begin(pLayer);
    const json_object_iterator itEnd = json_object_iter_end(pLayer);
    for (; !json_object_iter_equal(&it, &itEnd); json_object_iter_next(&it)) {
        const char *szKey = json_object_iter_peek_name(&it);
        json_object *pValue = json_object_iter_peek_value(&it);
        // Deleted first so the key keeps a single entry. json_object_get takes a reference so the
        // value stays valid after the layer object is released.
        json_object_object_del(pMerged, szKey);
        if (!JsonObjectAddOwned(pMerged, szKey, json_object_get(pValue))) return false;
    }
    return true;
}

json_object *KAVOServiceCfgRootObjectGet(const char *szServ)
{
    vlibc::JsonPtr pMerged(KAVOServiceCfgRootObjectGetByType(szServ, KAVO_SERVICE_CFG_TYPE_DEFAULT));
    if (!pMerged) return nullptr;

    // Each later layer replaces whole top-level keys; nested objects are not merged.
    for (const int nCfgType : {KAVO_SERVICE_CFG_TYPE_OVERRIDE, KAVO_SERVICE_CFG_TYPE_RUNTIME}) {
        const vlibc::JsonPtr pLayer(KAVOServiceCfgRootObjectGetByType(szServ, nCfgType));
        // A layer that fails to load is skipped, not treated as fatal.
        if (!pLayer) continue;
        if (!vlibc::internal::ServiceCfgMergeLayer(pMerged.get(), pLayer.get())) {
            VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
    }
    return pMerged.release();
}
