// Pieces shared by the service configuration units.
#pragma once

#include <json-c/json.h>

#include "kavo/service.h"

namespace vlibc::internal {

// One settable list of a service's configuration.
struct ServiceCfgInfo {
    int nInfoType;
    const char *szKey;
    const char *szInside;  // the top-level object holding the key, null for the top level
    int nCfgType;          // the layer it is written to
};

inline constexpr ServiceCfgInfo kServiceCfgInfo[] = {
    {KAVO_SERVICE_CFG_INFO_VOLUME, "volume", "required_resource", KAVO_SERVICE_CFG_TYPE_OVERRIDE},
    {KAVO_SERVICE_CFG_INFO_SHARE, "share", "required_resource", KAVO_SERVICE_CFG_TYPE_OVERRIDE},
    {KAVO_SERVICE_CFG_INFO_CUSTOM, "custom", nullptr, KAVO_SERVICE_CFG_TYPE_RUNTIME},
    {KAVO_SERVICE_CFG_INFO_UPSTART, "upstart", "init_job_map", KAVO_SERVICE_CFG_TYPE_OVERRIDE},
    {KAVO_SERVICE_CFG_INFO_SYSV, "sysv", "init_job_map", KAVO_SERVICE_CFG_TYPE_OVERRIDE},
    {KAVO_SERVICE_CFG_INFO_REQUIRED_KAVOSERVICE, "required_kavoservice", nullptr, KAVO_SERVICE_CFG_TYPE_OVERRIDE},
    {KAVO_SERVICE_CFG_INFO_CONFLICT_KAVOSERVICE, "conflict_kavoservice", nullptr, KAVO_SERVICE_CFG_TYPE_OVERRIDE},
    {KAVO_SERVICE_CFG_INFO_FIREWALL_SECTION_MAP, "firewall_section_map", nullptr, KAVO_SERVICE_CFG_TYPE_OVERRIDE},
    {KAVO_SERVICE_CFG_INFO_REQUEST_SERVICE, "request_service", nullptr, KAVO_SERVICE_CFG_TYPE_OVERRIDE},
};

// The table entry of an info type, or null when it has none.
inline const ServiceCfgInfo *ServiceCfgInfoFind(int nInfoType)
{
    for (const ServiceCfgInfo &info : kServiceCfgInfo) {
        if (info.nInfoType == nInfoType) return &info;
    }
    return nullptr;
}

// Adds pValue under szKey, replacing what was there, and takes over the
// caller's reference in every case (it is released when the add fails).
inline bool JsonObjectAddOwned(json_object *pObj, const char *szKey, json_object *pValue)
{
    if (json_object_object_add(pObj, szKey, pValue) == 0) return true;
    json_object_put(pValue);
    return false;
}

// Merges one layer into the view: each top-level key of pLayer replaces the
// view's key of the same name whole (nested objects are not merged). Both are
// objects. False when a key cannot be stored.
bool ServiceCfgMergeLayer(json_object *pMerged, json_object *pLayer);

}  // namespace vlibc::internal
