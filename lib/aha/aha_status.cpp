// Reading the HA status file: key names by node and key id, and the local role.
#include <cstdlib>

#include "internal/aha/aha_log.h"
#include "internal/aha/aha_status.h"
#include "kavo/aha.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"

namespace {

// One status key. A key kept per node has a local and a remote name and is
// asked for with AHA_NODE_LOCAL or AHA_NODE_REMOTE; a key of the pair has one
// name, given for any node unless it must be asked for with AHA_NODE_PAIR.
struct StatusKey {
    // The name read for AHA_NODE_LOCAL, or the single name of a pair key.
    const char *szLocal;
    const char *szRemote;  // null: one key for the pair
    // Only for a pair key: true when it is refused unless asked for with AHA_NODE_PAIR.
    bool blPairOnly;
};

// Indexed by key id, so each row's position is its id: the row commented AHA_STATUS_KEY_ROLE must
// stay where that id points, and any row added or moved shifts every id after it.
constexpr StatusKey kStatusKeys[AHA_STATUS_KEY_COUNT] = {
    {"is_remote_alive_by_net", nullptr, false},
    {"is_net_status_changed", nullptr, false},
    {"current_comm_ip", nullptr, false},
    {"ha_runtime_status", nullptr, true},
    {"enc_link_status", nullptr, false},
    {"local_role", "remote_role", false},  // AHA_STATUS_KEY_ROLE
    {"local_host_ifname", "remote_host_ifname", false},
    {"local_host_aha_ifname", "remote_host_aha_ifname", false},
    {"local_host_IP", "remote_host_IP", false},
    {"local_host_aha_IP", "remote_host_aha_IP", false},
    {"local_host_if_status", "remote_host_if_status", false},
    {"local_host_if_speed", "remote_host_if_speed", false},
    {"is_remote_alive_by_expander_hb", nullptr, false},
    {"local_boot_stage", "remote_boot_stage", false},
    {"monitor_service_status", nullptr, false},
    {"is_local_the_third_host", "is_remote_the_third_host", false},
    {"local_host_version", "remote_host_version", false},
    {"failed_local_services", "failed_remote_services", false},
    {"failed_local_interfaces", "failed_remote_interfaces", false},
    {"failed_local_hardware", "failed_remote_hardware", false},
    {"broadcast_get_remote_aha_ip", nullptr, false},
    {"broadcast_get_remote_aha_ip_list", nullptr, false},
    {"healthy_status", nullptr, false},
    {"should_adjusting_system_raid", nullptr, false},
    {"failed_enc_hardware", nullptr, false},
    {"local_if_has_static_ip", "remote_if_has_static_ip", false},
    {"monitored_if_no_static_ip", nullptr, false},
    {"is_zozur_ready", nullptr, false},
    {"is_switchover_remote_reboot", nullptr, false},
    {"InstallStatus", nullptr, false},
    {"service_changed", nullptr, false},
    {"net_link_changed", nullptr, false},
    {"volume_status_changed", nullptr, false},
    {"all_local_interfaces_failed", "all_remote_interfaces_failed", false},
    {"local_boot_error", "remote_boot_error", false},
    {"enable_httpd_on_passive", nullptr, false},
    {"is_remote_boot_done", nullptr, false},
    {"broadcast_get_remote_SN", nullptr, false},
    {"is_remote_handler_ready", nullptr, false},
    {"is_local_handler_ready", nullptr, false},
    {"read_failed_healthy_status", nullptr, false},
    {"get_boot_lock_failed", nullptr, false},
    {"system_disk_list", nullptr, false},
    {"blocking_tasks_local", "blocking_tasks_remote", false},
};

// The status reads log under the public operation's name, whichever form was called.
constexpr const char *kStatusFunc = "AHAGetHAStatus";
constexpr const char *kRoleFunc = "AHAGetLocalRole";
// The function name is passed in rather than taken from __func__, so the internal path-taking
// forms log under the public name; __VA_OPT__ drops the comma when there are no arguments.
#define STATUS_LOG(prio, szFunc, fmt, ...) \
    AHALog((prio), __FILE_NAME__, __LINE__, (szFunc), fmt __VA_OPT__(, ) __VA_ARGS__)

}  // namespace

// Maps a node and key id to the key name, or null with an error logged. With the role row,
// AHA_NODE_REMOTE gives "remote_role" and AHA_NODE_PAIR gives null; "current_comm_ip" is given for
// any node; "ha_runtime_status" only for AHA_NODE_PAIR.
const char *AHAGetStatusKey(int node, int keyId)
{
    if (keyId < 0 || keyId >= AHA_STATUS_KEY_COUNT) {
        AHA_LOG_ERR("Error key (%d)", keyId);
        return nullptr;
    }
    const StatusKey &key = kStatusKeys[keyId];
    // A per-node key accepts only AHA_NODE_LOCAL and AHA_NODE_REMOTE; every other node value is
    // refused.
    if (key.szRemote != nullptr) {
        if (node == AHA_NODE_LOCAL) return key.szLocal;
        if (node == AHA_NODE_REMOTE) return key.szRemote;
        // Asking for the role with any other node gets its own message.
        if (keyId == AHA_STATUS_KEY_ROLE) {
            AHA_LOG_ERR("Error: Get ha role on status role");
        } else {
            AHA_LOG_ERR("Error node type (%d) for key (%d)", node, keyId);
        }
        return nullptr;
    }
    if (key.blPairOnly && node != AHA_NODE_PAIR) {
        AHA_LOG_ERR("Error node type (%d) for key (%d)", node, keyId);
        return nullptr;
    }
    return key.szLocal;
}

int vlibc::internal::AHAGetHAStatusFrom(const char *szStatusPath, int node, int keyId, char *szBuf, int cbBuf)
{
    // The buffer must exist and hold at least one byte.
    if (szBuf == nullptr || cbBuf <= 0) {
        STATUS_LOG(LOG_ERR, kStatusFunc, "Error parameter");
        return -1;
    }
    const char *szKey = AHAGetStatusKey(node, keyId);
    if (szKey == nullptr) {
        STATUS_LOG(LOG_ERR, kStatusFunc, "Failed to get key");
        return -1;
    }
    // A negative result is a failed read, logged at notice level with the library's error code
    // rather than as an error.
    const int ret = VLIBCFileGetKeyValue(szStatusPath, szKey, szBuf, cbBuf, 0);
    if (ret < 0) {
        STATUS_LOG(LOG_NOTICE, kStatusFunc, "Failed to get value of key (key:%s error code:%d)", szKey, VLIBCErrGet());
        return -1;
    }
    // Callers see -1 on failure, 1 for any positive result and 0 for a result of zero.
    return ret > 0 ? 1 : 0;
}

int AHAGetHAStatus(int node, int keyId, char *szBuf, int cbBuf)
{
    return vlibc::internal::AHAGetHAStatusFrom(AHA_STATUS_PATH, node, keyId, szBuf, cbBuf);
}

int vlibc::internal::AHAGetLocalRoleFrom(const char *szStatusPath)
{
    // Four bytes leave room for three characters and the terminator.
    char szRole[4] = {};
    // Only a result above 0 is parsed; a text that is not a decimal number parses as 0.
    if (AHAGetHAStatusFrom(szStatusPath, AHA_NODE_LOCAL, AHA_STATUS_KEY_ROLE, szRole, sizeof(szRole)) > 0) {
        return static_cast<int>(std::strtol(szRole, nullptr, 10));
    }
    STATUS_LOG(LOG_NOTICE, kRoleFunc, "Failed to get role from ha status");
    // 0 comes back both when the read fails and when the stored role is 0, so callers cannot tell
    // the two apart.
    return 0;
}

// Reads the fixed status path; the internal form takes any path with the same key rules.
int AHAGetLocalRole() { return vlibc::internal::AHAGetLocalRoleFrom(AHA_STATUS_PATH); }
