// The virtualization cluster gate: decides whether the cluster can follow this
// host's upgrade (its guests are shut down) or must be prepared for an upgrade
// that breaks compatibility, runs the package's tools for it, and can refuse
// the update.
#pragma once

#include <cstdint>

#include "updater/result.h"

// Cluster configuration: "runccc" = "yes" makes the gate active.
inline constexpr const char *KAVO_CCC_INFO_CONF = "/usr/kavo/etc/ccc/cccinfo.conf";
// A regular file here: the cluster is already in an incompatible upgrade.
inline constexpr const char *KAVO_CCC_INCOMPATIBLE_UPGRADING = "/usr/kavo/etc/ccc/incompatible.upgrading";
// Optional override of the compatibility threshold. Both files in /tmp count
// only as regular files owned by root with a single name (VLIBCFileIsRootFlag).
inline constexpr const char *KAVO_CCC_COMPATIBLE_OVERRIDE = "/tmp/ccc.compatibility.record.overwrite.qc";
// Its presence forces the incompatible path.
inline constexpr const char *KAVO_CCC_FORCE_INCOMPATIBLE = "/tmp/.ccc.force.incompatible.upgrade";
// Preparation tool of hosts below KAVO_CCC_PACKAGE_TOOL_BUILD, and of the rest.
inline constexpr const char *KAVO_CCC_PREPARE_SYSTEM = "/usr/kavo/bin/kavocccupgradeprepare";
inline constexpr const char *KAVO_CCC_PREPARE_PACKAGE = "/var/packages/Virtualization/target/bin/kavocccupgradeprepare";
// Shuts the guests down when run with "-S".
inline constexpr const char *KAVO_CCC_GUEST_TOOL = "/var/packages/Virtualization/target/bin/kavocccguest";
// Run with "--bootup-init-flag-remove" at the end of a successful preparation.
inline constexpr const char *KAVO_CCC_TOOL = "/var/packages/Virtualization/target/bin/kavoccctool";

inline constexpr std::int32_t KAVO_CCC_PACKAGE_TOOL_BUILD = 7145;
// Compatibility threshold (build, small fix) unless the override gives both.
inline constexpr std::int32_t KAVO_CCC_COMPATIBLE_BUILD = 7333;
inline constexpr std::int32_t KAVO_CCC_COMPATIBLE_SMALLFIX = 0;

// Results of KAVOCCCCompatibleCheck.
enum : int {
    KAVO_CCC_COMPATIBLE = 0,
    KAVO_CCC_VERSION_UNKNOWN = 1,
    KAVO_CCC_INCOMPATIBLE = 2,
};

// Results of KAVOCCCUpgradePrepare besides the preparation tool's own
// non-zero exit status.
enum : int {
    KAVO_CCC_PREPARE_FAILED = -1,
    KAVO_CCC_PREPARED = 0,
    KAVO_CCC_ALREADY_INCOMPATIBLE = 1,
    KAVO_CCC_PREPARE_NOT_RUN = 4,
};

// Exit statuses of the preparation tool that the gate tells apart; any other
// non-zero status counts as a failed preparation.
enum : int {
    KAVO_CCC_TOOL_INCOMPATIBLE = 2,  // refused with UPDT_ERR_CCC_INCOMPATIBLE
    KAVO_CCC_TOOL_PREPARE = 3,       // refused with UPDT_ERR_CCC_PREPARE
};

// True when "runccc" in the cluster configuration is "yes" (case ignored).
bool KAVOCCCIsEnabled();
// True when the incompatible-upgrade marker exists as a regular file.
bool KAVOCCCIsIncompatibleUpgrading();
// The running system's (build, small fix). 0, or -1 (logged).
int KAVOCCCHostVersionGet(std::int32_t *pBuild, std::int32_t *pSmallFix);
// The compatibility threshold (build, small fix). 0, or -1 for missing outputs.
int KAVOCCCCompatibleVersionGet(std::int32_t *pBuild, std::int32_t *pSmallFix);
// KAVO_CCC_COMPATIBLE, KAVO_CCC_INCOMPATIBLE, or KAVO_CCC_VERSION_UNKNOWN.
int KAVOCCCCompatibleCheck();
// What the gate decides before it acts, from the cluster's files and the
// host's version alone.
enum class KAVO_CCC_DECISION {
    ALREADY_INCOMPATIBLE,  // the cluster is already in an incompatible upgrade: passes
    HOST_UNKNOWN,          // the host's version cannot be read: fails
    COMPATIBLE,            // the guests are shut down and the update goes on
    INCOMPATIBLE,          // the preparation tool (*pszTool) prepares the cluster and decides
    VERSION_UNKNOWN,       // the compatibility cannot be checked: fails
};
// The decision; the preparation tool suited to the host in *pszTool when the
// host's version was read. Runs nothing.
KAVO_CCC_DECISION KAVOCCCUpgradeDecide(const char **pszTool);
// Whether the preparation tool can be run: KAVO_CCC_PREPARED when it can,
// KAVO_CCC_PREPARE_FAILED when it is missing, KAVO_CCC_PREPARE_NOT_RUN when it
// may not be run (not a file of root's in a trusted directory). Logged.
int KAVOCCCPrepareToolState(const char *szTool);
// Prepares the cluster for this host's upgrade. KAVO_CCC_PREPARED,
// KAVO_CCC_ALREADY_INCOMPATIBLE, KAVO_CCC_PREPARE_FAILED, KAVO_CCC_PREPARE_NOT_RUN,
// or the preparation tool's non-zero exit status.
int KAVOCCCUpgradePrepare();

// Maps a result of KAVOCCCUpgradePrepare to the gate's verdict: UPDT_OK
// passes, otherwise UPDT_ERR_CCC_INCOMPATIBLE, UPDT_ERR_CCC_FAILED or
// UPDT_ERR_CCC_PREPARE.
int UPDTCCCResultToCode(int result);
// The whole gate: UPDT_OK when it is inactive or passes, else its refusal code.
int UPDTCCCGate();
