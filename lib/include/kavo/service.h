// Service configuration store. Every system service is described by a JSON
// object in up to three layers: the default shipped with the system (it must
// pass validation), the administrator's override and the runtime layer. The
// merged view is the default with every top-level key of the override, then
// of the runtime layer, replacing the key of the same name whole.
//
// JSON objects handed out are owned by the caller and released once with
// json_object_put (vlibc::JsonPtr does that).
#pragma once

#include <json-c/json.h>

#include <memory>

#include "vlibc/list.h"

// Where the layers live: a service's file is "<dir>/<service>.cfg".
inline constexpr const char *KAVO_SERVICE_CFG_DEFAULT_DIR = "/usr/kavo/etc/kavoservice.d";
inline constexpr const char *KAVO_SERVICE_CFG_ERROR_DIR = "/usr/kavo/etc/kavoservice.d/error";
inline constexpr const char *KAVO_SERVICE_CFG_OVERRIDE_DIR = "/usr/kavo/etc/kavoservice.override";
inline constexpr const char *KAVO_SERVICE_CFG_RUNTIME_DIR = "/run/kavoservice/service";

// Size of the buffers layer paths are built in, with the terminating zero.
inline constexpr int KAVO_SERVICE_CFG_PATH_MAX = 4095;

// Config types: the layers of one service.
enum : int {
    KAVO_SERVICE_CFG_TYPE_DEFAULT = 0,
    KAVO_SERVICE_CFG_TYPE_OVERRIDE = 1,
    KAVO_SERVICE_CFG_TYPE_RUNTIME = 2,
};

// Config info types: the list-valued settings that can be read and replaced.
// A request names exactly one of them; they are not combined.
enum : int {
    KAVO_SERVICE_CFG_INFO_VOLUME = 1,                 // "required_resource"/"volume", override
    KAVO_SERVICE_CFG_INFO_SHARE = 2,                  // "required_resource"/"share", override
    KAVO_SERVICE_CFG_INFO_UPSTART = 4,                // "init_job_map"/"upstart", override
    KAVO_SERVICE_CFG_INFO_SYSV = 8,                   // "init_job_map"/"sysv", override
    KAVO_SERVICE_CFG_INFO_REQUIRED_KAVOSERVICE = 16,  // "required_kavoservice", override
    KAVO_SERVICE_CFG_INFO_CONFLICT_KAVOSERVICE = 32,  // "conflict_kavoservice", override
    KAVO_SERVICE_CFG_INFO_FIREWALL_SECTION_MAP = 64,  // "firewall_section_map", override
    KAVO_SERVICE_CFG_INFO_CUSTOM = 128,               // top-level "custom", runtime
    KAVO_SERVICE_CFG_INFO_REQUEST_SERVICE = 256,      // "request_service", override
};

// Formats the layer's path of szServ into szPath (cbPath counts the
// terminating zero). 0, or -1 (0x0D00) for a bad argument (also a service
// name holding "/" or "..", which could name a file outside the layer's
// directory), an unknown config type or a path that does not fit; szPath is
// then left untouched. Every operation that takes a service name goes
// through it.
int KAVOServiceCfgConfigPathGet(int nCfgType, const char *szServ, char *szPath, int cbPath);

// One layer's object, owned by the caller, or null. A missing override or
// runtime file, or one that does not parse, reads as an empty object; one
// holding a JSON value that is not an object is deleted. The default layer
// must exist, be an object and pass validation.
json_object *KAVOServiceCfgRootObjectGetByType(const char *szServ, int nCfgType);
// The merged view, owned by the caller, or null when the default layer fails.
json_object *KAVOServiceCfgRootObjectGet(const char *szServ);
// Writes pObj as the layer's file. 0 or -1.
int KAVOServiceCfgRootObjectSet(const char *szServ, json_object *pObj, int nCfgType);
// Replaces szPath by pObj, pretty-printed, through a synced temporary file in
// the same directory and one rename; the file gets mode 0644. The parent
// directories are created. A failure leaves the previous file as it was.
int KAVOServiceCfgObjectToFile(const char *szPath, json_object *pObj);
// 0 when the file is a JSON object that passes the validation rules, else -1
// (0x0D00, 0x0700 missing, 0x8100 unreadable, 0x4000 not JSON or invalid).
int KAVOServiceCfgValidate(const char *szPath);
// Appends the full paths of the valid default files to *ppList; invalid ones
// are moved into KAVO_SERVICE_CFG_ERROR_DIR. 0 or -1.
int KAVOServiceCfgEnum(PVLIBSZLIST *ppList);
// Appends the names of the services with a valid default file (and moves the
// invalid ones aside as KAVOServiceCfgEnum does). 0 or -1.
int KAVOServiceEnum(PVLIBSZLIST *ppList);
// Appends the string elements of the array under szKey that *ppList does not
// hold yet. The list's new count, 0 when the key is absent or not an array,
// -1 on bad arguments or when a string cannot be stored.
int KAVOServiceCfgListGetFromArray(json_object *pObj, const char *szKey, PVLIBSZLIST *ppList);
// Appends the strings of one info list of the merged view. 0 or -1.
int KAVOServiceCfgConfigInfoGet(const char *szServ, int nInfoType, PVLIBSZLIST *ppList);
// Replaces one info list in the layer it belongs to by the strings of pList,
// in list order, or removes it when pList is null or empty. 0 or -1.
int KAVOServiceCfgConfigInfoSet(const char *szServ, int nInfoType, const VLIBSZLIST *pList);
// Copies the merged view's top-level string value of szKey into szBuf (cbBuf
// counts the terminating zero) and returns 1; 0 when the key is absent; -1
// when it is not a string (0x4000), does not fit (0x0100; szBuf untouched),
// on bad arguments or when the service cannot be read.
int KAVOServiceCfgStringValueGet(const char *szServ, const char *szKey, char *szBuf, int cbBuf);
// 1 when the service's merged configuration has "is_package" equal to "yes", else 0.
int VLIBCServiceIsPackage(const char *szService);

namespace vlibc {

struct JsonPut {
    void operator()(json_object *pObj) const { json_object_put(pObj); }
};
// Owns one reference to a JSON object.
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

}  // namespace vlibc
