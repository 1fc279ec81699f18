// The virtualization cluster gate. It keeps no state of its own: the cluster's
// state lives in the package's files and tools, judged only by their presence,
// their keys and the tools' exit statuses.
#include "checks/ccc.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/updater_dir_trust.h"
#include "common/updater_util.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/keyvalue.h"
#include "vlibc/proc.h"

namespace {

// A version text as a base-10 number; an empty text gives 0.
std::int32_t ParseVersionNumber(const char *szText)
{
    return static_cast<std::int32_t>(std::strtol(szText, nullptr, 10));
}

// The two flag files in /tmp steer the gate only when a program of root's
// made them: a regular file owned by root with a single name. Anything else
// another user put at the path is ignored, and logged.
bool IsRootFlag(const char *szPath)
{
    if (VLIBCFileIsRootFlag(szPath)) return true;
    struct stat st;
    if (lstat(szPath, &st) == 0) VLIBC_LOG_ERR("ignore %s: not a file of root's", szPath);
    return false;
}

// A tool of the cluster's is run only when it is a file of root's that no
// other user may write, in a directory no user but root can change (logged
// when not).
bool MayRun(const char *szTool)
{
    const std::string_view tool(szTool);
    const std::string dir(tool.substr(0, tool.rfind('/')));
    if (!UPDTIsTrustedDirectory(dir.c_str())) return false;
    struct stat st;
    if (lstat(szTool, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        VLIBC_LOG_ERR("ignore %s: not a file of root's", szTool);
        return false;
    }
    return true;
}

// The preparation tool suited to the running build.
const char *PrepareToolFor(std::int32_t build)
{
    return build < KAVO_CCC_PACKAGE_TOOL_BUILD ? KAVO_CCC_PREPARE_SYSTEM : KAVO_CCC_PREPARE_PACKAGE;
}

// The cluster can follow the upgrade: its guests go down with the host. A
// failure here does not stop the update.
void ShutdownGuests()
{
    VLIBC_LOG_ERR("New version HXR is compatible with current cluster");
    VLIBC_LOG_ERR("Start to shutdown guests before upgrading");
    if (!VLIBCFileExist(KAVO_CCC_GUEST_TOOL)) {
        VLIBC_LOG_ERR("Failed to exec /var/packages/Virtualization/target/bin/kavocccguest, file not exist");
        return;
    }
    if (!MayRun(KAVO_CCC_GUEST_TOOL) || VLIBCExec(KAVO_CCC_GUEST_TOOL, "-S", nullptr, nullptr, nullptr) < 0) {
        VLIBC_LOG_ERR("Failed to shutdown guests before upgrading");
    }
}

// The upgrade breaks compatibility: the preparation tool gets the cluster
// ready. 0 when it did, otherwise the gate's result.
int PrepareIncompatible(const char *szTool)
{
    VLIBC_LOG_ERR("New version HXR is INCOMPATIBLE");
    const int state = KAVOCCCPrepareToolState(szTool);
    if (state == KAVO_CCC_PREPARE_FAILED) return state;
    // A tool that may not be run counts as one that could not be started.
    const int result = state == KAVO_CCC_PREPARED ? VLIBCExec(szTool, nullptr, nullptr, nullptr, nullptr) : -1;
    if (result < 0) {
        VLIBC_LOG_ERR("CCC upgrade prepare failed");
        return KAVO_CCC_PREPARE_NOT_RUN;
    }
    VLIBC_LOG_ERR("CCC upgrade prepare result[%d]", result);
    return result;
}

}  // namespace

bool KAVOCCCIsEnabled() { return VLIBCFileCheckKeyValue(KAVO_CCC_INFO_CONF, "runccc", "yes", 0) == 1; }

bool KAVOCCCIsIncompatibleUpgrading() { return VLIBCFileExist(KAVO_CCC_INCOMPATIBLE_UPGRADING) == 1; }

int KAVOCCCHostVersionGet(std::int32_t *pBuild, std::int32_t *pSmallFix)
{
    if (!pBuild || !pSmallFix) {
        VLIBC_LOG_ERR("error parameter");
        return -1;
    }
    char szBuild[64] = {};
    char szSmallFix[16] = {};
    long build = 0;
    // A file without the key carries no build number either.
    if (UPDTCurrentBuild(szBuild, sizeof(szBuild), &build) < 1) {
        VLIBC_LOG_ERR_STATE("Get buildnumber fail");
        return -1;
    }
    if (VLIBCFileGetKeyValue(UPDT_SYS_VERSION_FILE, "smallfixnumber", szSmallFix, sizeof(szSmallFix), 0) < 1) {
        VLIBC_LOG_ERR_STATE("Get smallfixnumber fail");
        szSmallFix[0] = '\0';
    }
    *pBuild = static_cast<std::int32_t>(build);
    *pSmallFix = ParseVersionNumber(szSmallFix);
    return 0;
}

int KAVOCCCCompatibleVersionGet(std::int32_t *pBuild, std::int32_t *pSmallFix)
{
    if (!pBuild || !pSmallFix) {
        VLIBC_LOG_ERR("error parameter");
        return -1;
    }
    if (IsRootFlag(KAVO_CCC_COMPATIBLE_OVERRIDE)) {
        char szBuild[64] = {};
        char szSmallFix[16] = {};
        if (VLIBCFileGetKeyValue(KAVO_CCC_COMPATIBLE_OVERRIDE, "vernum_compatible", szBuild, sizeof(szBuild), 0) > 0 &&
            VLIBCFileGetKeyValue(KAVO_CCC_COMPATIBLE_OVERRIDE, "critnum_compatible", szSmallFix, sizeof(szSmallFix),
                                 0) > 0) {
            *pBuild = ParseVersionNumber(szBuild);
            *pSmallFix = ParseVersionNumber(szSmallFix);
            VLIBC_LOG_ERR("use compatibility.record.overwrite.qc %d:%d", *pBuild, *pSmallFix);
            return 0;
        }
    }
    *pBuild = KAVO_CCC_COMPATIBLE_BUILD;
    *pSmallFix = KAVO_CCC_COMPATIBLE_SMALLFIX;
    return 0;
}

int KAVOCCCCompatibleCheck()
{
    std::int32_t hostBuild = 0, hostSmallFix = 0;
    std::int32_t minBuild = 0, minSmallFix = 0;
    if (KAVOCCCHostVersionGet(&hostBuild, &hostSmallFix) < 0 ||
        KAVOCCCCompatibleVersionGet(&minBuild, &minSmallFix) < 0) {
        return KAVO_CCC_VERSION_UNKNOWN;
    }
    if (hostBuild < minBuild || (hostBuild == minBuild && hostSmallFix < minSmallFix)) {
        return KAVO_CCC_INCOMPATIBLE;
    }
    return KAVO_CCC_COMPATIBLE;
}

int KAVOCCCPrepareToolState(const char *szTool)
{
    if (!VLIBCFileExist(szTool)) {
        VLIBC_LOG_ERR("Failed to exec %s, file not exist", szTool);
        return KAVO_CCC_PREPARE_FAILED;
    }
    return MayRun(szTool) ? KAVO_CCC_PREPARED : KAVO_CCC_PREPARE_NOT_RUN;
}

KAVO_CCC_DECISION KAVOCCCUpgradeDecide(const char **pszTool)
{
    std::int32_t build = 0, smallFix = 0;
    if (KAVOCCCHostVersionGet(&build, &smallFix) < 0) {
        VLIBC_LOG_ERR("CCC host upgrade preparing...");
        if (KAVOCCCIsIncompatibleUpgrading()) {
            VLIBC_LOG_ERR("Cluster is already under incompatible upgrading...");
            return KAVO_CCC_DECISION::ALREADY_INCOMPATIBLE;
        }
        VLIBC_LOG_ERR("Failed to get kavocccupdateprepare location");
        return KAVO_CCC_DECISION::HOST_UNKNOWN;
    }

    if (pszTool != nullptr) *pszTool = PrepareToolFor(build);
    VLIBC_LOG_ERR("CCC host upgrade preparing...");
    // Once a preparation tool has put the cluster into an incompatible
    // upgrade, later runs pass without running the tools again.
    if (KAVOCCCIsIncompatibleUpgrading()) {
        VLIBC_LOG_ERR("Cluster is already under incompatible upgrading...");
        return KAVO_CCC_DECISION::ALREADY_INCOMPATIBLE;
    }

    const int compatible = KAVOCCCCompatibleCheck();
    if (IsRootFlag(KAVO_CCC_FORCE_INCOMPATIBLE) || compatible == KAVO_CCC_INCOMPATIBLE) {
        return KAVO_CCC_DECISION::INCOMPATIBLE;
    }
    if (compatible == KAVO_CCC_COMPATIBLE) return KAVO_CCC_DECISION::COMPATIBLE;
    VLIBC_LOG_ERR("Failed to check compatible version");
    return KAVO_CCC_DECISION::VERSION_UNKNOWN;
}

int KAVOCCCUpgradePrepare()
{
    const char *szTool = nullptr;
    switch (KAVOCCCUpgradeDecide(&szTool)) {
    case KAVO_CCC_DECISION::ALREADY_INCOMPATIBLE:
        return KAVO_CCC_ALREADY_INCOMPATIBLE;
    case KAVO_CCC_DECISION::HOST_UNKNOWN:
    case KAVO_CCC_DECISION::VERSION_UNKNOWN:
        return KAVO_CCC_PREPARE_FAILED;
    case KAVO_CCC_DECISION::INCOMPATIBLE: {
        const int result = PrepareIncompatible(szTool);
        if (result != 0) return result;
        break;
    }
    case KAVO_CCC_DECISION::COMPATIBLE:
        ShutdownGuests();
        break;
    }

    // Its result is not looked at: the preparation is done either way.
    if (VLIBCFileExist(KAVO_CCC_TOOL) && MayRun(KAVO_CCC_TOOL)) {
        VLIBCExec(KAVO_CCC_TOOL, "--bootup-init-flag-remove", nullptr, nullptr, nullptr);
    }
    return KAVO_CCC_PREPARED;
}

int UPDTCCCResultToCode(int result)
{
    switch (result) {
    case KAVO_CCC_PREPARED:
    case KAVO_CCC_ALREADY_INCOMPATIBLE:
        return UPDT_OK;
    case KAVO_CCC_TOOL_INCOMPATIBLE:
        return UPDT_ERR_CCC_INCOMPATIBLE;
    case KAVO_CCC_TOOL_PREPARE:
        return UPDT_ERR_CCC_PREPARE;
    default:
        return UPDT_ERR_CCC_FAILED;
    }
}

int UPDTCCCGate()
{
    if (!KAVOCCCIsEnabled()) return UPDT_OK;
    return UPDTCCCResultToCode(KAVOCCCUpgradePrepare());
}
