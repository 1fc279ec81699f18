// The HA manager client: what a node of a high-availability pair tells its HA
// manager around a BIOS flash, so that the partner does not take the flashing
// node for dead; the local node's role from the HA status file; the system
// version that chooses between the older and the newer procedure; and the
// client's named lock files.
//
// Every message of the client goes to the system log through a connection of
// its own, in the form "[AHA-<LEVEL>] <file>:<line>(<operation>): <text>".
#pragma once

#include <cstdio>

// Files the HA manager keeps.
inline constexpr const char *AHA_DIR = "/tmp/aha";
inline constexpr const char *AHA_STATUS_PATH = "/tmp/aha/ha.status";
// Empty file whose presence tells the HA manager that a BIOS upgrade is in progress.
inline constexpr const char *AHA_BIOS_UPGRADE_FLAG = "/tmp/aha/bios_upgrade";

// When this is a directory, the HA manager's programs run inside it.
inline constexpr const char *AHA_DUAL_GLIBC_DIR = "/dual_glibc";
inline constexpr const char *AHA_CHROOT_PATH = "/usr/sbin/chroot";
inline constexpr const char *AHA_KILLALL_PATH = "/usr/bin/killall";
// The HA manager's tool and daemon, and the names its daemons run under.
inline constexpr const char *AHA_TOOL_PATH = "/usr/kavo/kavoaha/bin/kavoaha";
inline constexpr const char *AHA_DAEMON_PATH = "/usr/kavo/kavoaha/bin/kavo_aha_mgr_daemon";
inline constexpr const char *AHA_DAEMON_NAME = "kavo_aha_mgr_daemon";
inline constexpr const char *AHA_COMM_DAEMON_NAME = "kavo_aha_comm_to_remote_daemon";
// Expander heartbeat time-out while a BIOS is flashed, as the tool takes it.
inline constexpr const char *AHA_BIOS_UPGRADE_HB_TIMEOUT = "600";

// The system version (major * 100 + minor) is read from here; from this
// version on the newer start and end procedures apply.
inline constexpr const char *AHA_SYS_VERSION_PATH = "/etc.defaults/VERSION";
inline constexpr int AHA_NEWER_PROCEDURE_VERSION = 600;

// Node types of the status keys.
enum : int {
    AHA_NODE_PAIR = 1,    // the pair as a whole
    AHA_NODE_LOCAL = 2,   // this node
    AHA_NODE_REMOTE = 4,  // the partner
};
// Status key ids: 0 to AHA_STATUS_KEY_COUNT - 1.
inline constexpr int AHA_STATUS_KEY_ROLE = 5;  // "local_role" / "remote_role"
inline constexpr int AHA_STATUS_KEY_COUNT = 44;
// Role number of the active node.
inline constexpr int AHA_ROLE_ACTIVE = 1;

// Types of the named lock files (there is no type 4).
enum : int {
    AHA_LOCK_HA_CONF = 0,
    AHA_LOCK_HA_STATUS = 1,
    AHA_LOCK_HA_HWINFO = 2,
    AHA_LOCK_ADJUST_SYS_DISK = 3,
    AHA_LOCK_BOOT_PROCEDURE = 5,
    AHA_LOCK_BOOT_UPDATE_DAEMON = 6,
    AHA_LOCK_BOOT_RECEIVE_DAEMON = 7,
    AHA_LOCK_UI_AHAINFO = 8,
    AHA_LOCK_UI_LOCAL_NODE = 9,
    AHA_LOCK_UI_REMOTE_NODE = 10,
    AHA_LOCK_BIOS_UPGRADE = 11,
};

// Prepares the HA manager for a BIOS flash. *ppLock must be empty; with the
// newer procedure it holds the BIOS upgrade lock afterwards (also after a
// failure), for KAVOAHABiosUpgradeEnd to release. 0 when the manager was
// prepared or nothing was needed; -1 on failure (also when the platform has
// no second head or another BIOS upgrade holds the lock).
int KAVOAHABiosUpgradeStart(FILE **ppLock);
// Tells the HA manager the BIOS flash is over, undoing what the start did for
// this system version. The lock in *ppLock is released and the handle emptied.
// 0 on success; -1 when a step failed.
int KAVOAHABiosUpgradeEnd(FILE **ppLock);
// Creates the BIOS upgrade flag and prolongs the expander heartbeat time-out. 0 or -1.
// The flag, like the lock files, is made or removed only when "/tmp/aha" (and
// any directory below it on the way) is a real directory of root's; a link or
// another user's directory there fails the call.
int AHABiosUpgradeStart();
// Removes the BIOS upgrade flag: 0, or -1 when it could not be removed (or was not there).
int AHABiosUpgradeFlagRemove();
// The system version, major * 100 + minor. 0 or -1.
int GetSysVersion(int *pVersion);

// The local node's role number; 0 when it cannot be read.
int AHAGetLocalRole();
// Reads a status key of the node into szBuf (cbBuf bytes with the terminating
// zero). 1 when the key has a value, 0 when it is absent, -1 on error.
int AHAGetHAStatus(int node, int keyId, char *szBuf, int cbBuf);
// The status file's key name for a node and key id, or null (logged).
const char *AHAGetStatusKey(int node, int keyId);

// Opens the lock file of the type into *ppLock and takes an exclusive lock on
// it, trying nRetries more times one second apart while another process holds
// it. 0 with the lock held; -1 with *ppLock empty (the lock file could not be
// opened, or the lock stayed held). A stream already in *ppLock is closed first.
// Only a regular file of one name is opened, in directories of root's reached
// without a link (what another user put in /tmp is refused).
int AHAFileLock(int type, int nRetries, FILE **ppLock);
// Releases the lock in *ppLock and empties it. 0, or -1 when there was none.
int AHAFileUnlock(FILE **ppLock);

// One message of the client at the given priority, with its own connection to
// the system log: "[AHA-<LEVEL>] <file>:<line>(<func>): " and the message.
void AHALog(int priority, const char *szFile, int line, const char *szFunc, const char *szFormat, ...)
    __attribute__((format(printf, 5, 6)));
