/*
 * Checks a service configuration file against a fixed table of rules. The file must be readable
 * and parse as JSON. Each rule's key must have its JSON type where present, and must be present
 * where the rule requires it. KAVOServiceCfgValidate parses the file once and passes the root to
 * RulePasses for each rule in table order. The first failing rule ends the run: its reason goes to
 * the log, ERR_WRONG_TYPE is set and -1 is returned; 0 means every rule passed.
 */
#include <unistd.h>

#include <cerrno>

#include "kavo/service.h"
#include "vlibc/error.h"

namespace {

// One validation rule: the key, the top-level object holding it (null for the
// top level), its JSON type and whether it must be present.
struct Rule {
    const char *szKey;
    const char *szInside;
    json_type type;
    bool blRequired;
};

// Tested in this order; the first failure ends the check.
constexpr Rule kRules[] = {
    {"service_name", nullptr, json_type_string, false},
    {"ip_sensitive", nullptr, json_type_string, false},
    {"mtu_sensitive", nullptr, json_type_string, false},
    {"link_sensitive", nullptr, json_type_string, false},
    {"hostname_sensitive", nullptr, json_type_string, false},
    {"user_controllable", nullptr, json_type_string, false},
    {"support_one_click_enable", nullptr, json_type_string, false},
    {"auto_start", nullptr, json_type_string, true},
    {"volume", "required_resource", json_type_array, false},
    {"share", "required_resource", json_type_array, false},
    {"custom", "required_resource", json_type_array, false},
    {"init_job_map", nullptr, json_type_object, true},
    {"upstart", "init_job_map", json_type_array, true},
    {"sysv", "init_job_map", json_type_array, false},
    {"required_kavoservice", nullptr, json_type_array, false},
    {"conflict_kavoservice", nullptr, json_type_array, false},
    {"firewall_section_map", nullptr, json_type_array, false},
    {"status_hook", nullptr, json_type_string, false},
    {"start_hook", nullptr, json_type_string, false},
    {"stop_hook", nullptr, json_type_string, false},
    {"restart_hook", nullptr, json_type_string, false},
    {"reload_hook", nullptr, json_type_string, false},
    {"display_name", nullptr, json_type_string, false},
    {"skip_bootup_check", nullptr, json_type_string, false},
    {"request_service", nullptr, json_type_array, false},
    {"set_start_on_bootup", nullptr, json_type_string, false},
    {"set_stop_on_bootup", nullptr, json_type_string, false},
};

// True when pRoot satisfies the rule; otherwise the reason is logged.
bool RulePasses(json_object *pRoot, const Rule &rule)
{
    json_object *pContainer = pRoot;
    // A nested rule looks its key up in the named top-level object instead of the root.
    if (rule.szInside != nullptr) {
        if (!json_object_object_get_ex(pRoot, rule.szInside, &pContainer)) {
            // A missing holding object passes an optional rule. For "upstart" the required
            // "init_job_map" was already checked by an earlier rule.
            if (!rule.blRequired) return true;
            VLIBC_LOG_ERR("required object [%s] is not exist", rule.szInside);
            return false;
        }
        // A holder that is present but not an object fails even when the rule is optional.
        if (!json_object_is_type(pContainer, json_type_object)) {
            VLIBC_LOG_ERR("[%s] is not a json type object", rule.szInside);
            return false;
        }
    }
    json_object *pValue = nullptr;
    // Only a missing key is forgiven for optional rules; a present key of the wrong type always
    // fails.
    if (!json_object_object_get_ex(pContainer, rule.szKey, &pValue)) {
        if (!rule.blRequired) return true;
        VLIBC_LOG_ERR("required key [%s] not exist", rule.szKey);
        return false;
    }
    if (!json_object_is_type(pValue, rule.type)) {
        VLIBC_LOG_ERR("[%s] json type is not correct", rule.szKey);
        return false;
    }
    // An array that is present must hold at least one element, so "volume": [] fails the check.
    if (rule.type == json_type_array && json_object_array_length(pValue) == 0) {
        VLIBC_LOG_ERR("[%s] json array is empty", rule.szKey);
        return false;
    }
    return true;
}

}  // namespace

// Returns 0 when every rule passes, otherwise -1 with the library error set.
int KAVOServiceCfgValidate(const char *szPath)
{
    if (szPath == nullptr) {
        VLIBC_LOG_ERR("Bad Parameters.");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (access(szPath, R_OK) != 0) {
        // 0x8100 also marks an access check that failed for another reason than a missing file.
        VLIBC_ERR_SET(errno == ENOENT ? ERR_VALIDATE_NO_FILE : ERR_PIPE);
        return -1;
    }
    // The parsed root is owned here and released on every return path.
    const vlibc::JsonPtr pRoot(json_object_from_file(szPath));
    if (!pRoot) {
        VLIBC_LOG_ERR("[%s] is not a json format file.", szPath);
        VLIBC_ERR_SET(ERR_WRONG_TYPE);
        return -1;
    }
    // Stops at the first rule that fails, so only one problem is logged per call.
    for (const Rule &rule : kRules) {
        if (!RulePasses(pRoot.get(), rule)) {
            VLIBC_LOG_ERR("[%s] CheckFromat failed", szPath);
            VLIBC_ERR_SET(ERR_WRONG_TYPE);
            return -1;
        }
    }
    return 0;
}
