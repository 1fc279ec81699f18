// The HA client's BIOS upgrade procedures, the system version and the client's log.
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "internal/aha/aha_log.h"
#include "internal/file/fixed_path.h"
#include "kavo/aha.h"
#include "vlibc/file.h"
#include "vlibc/keyvalue.h"
#include "vlibc/proc.h"
#include "vlibc/support.h"

namespace {

const char *LevelWord(int priority)
{
    switch (LOG_PRI(priority)) {
    case LOG_EMERG:
        return "EMERG";
    case LOG_ALERT:
        return "ALERT";
    case LOG_CRIT:
        return "CRIT";
    case LOG_ERR:
        return "ERROR";
    case LOG_WARNING:
        return "WARNING";
    case LOG_NOTICE:
        return "NOTICE";
    case LOG_INFO:
        return "INFO";
    default:
        return "DEBUG";
    }
}

// A decimal number as the version file holds it (no leading digits: 0).
int Decimal(const char *szText) { return static_cast<int>(std::strtol(szText, nullptr, 10)); }

bool DualGlibc() { return VLIBCFileCheckDir(AHA_DUAL_GLIBC_DIR) == 1; }

// Runs one of the HA manager's programs inside the alternative runtime tree and waits for it.
int RunInDualGlibc(const char *szProgram, const char *szArg1, const char *szArg2)
{
    return VLIBCExec(AHA_CHROOT_PATH, AHA_DUAL_GLIBC_DIR, szProgram, szArg1, szArg2);
}

}  // namespace

void AHALog(int priority, const char *szFile, int line, const char *szFunc, const char *szFormat, ...)
{
    // The text is formatted first: "%m" names the caller's errno.
    va_list args;
    va_start(args, szFormat);
    va_list again;
    va_copy(again, args);
    const int cb = std::vsnprintf(nullptr, 0, szFormat, args);
    va_end(args);
    std::string text;
    if (cb > 0) {
        text.resize(static_cast<size_t>(cb) + 1);
        std::vsnprintf(text.data(), text.size(), szFormat, again);
        text.resize(static_cast<size_t>(cb));
    }
    va_end(again);

    openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
    syslog(priority, "[AHA-%s] %s:%d(%s): %s", LevelWord(priority), szFile, line, szFunc, text.c_str());
    closelog();
}

int GetSysVersion(int *pVersion)
{
    if (pVersion == nullptr) {
        AHA_LOG_ERR("Error parameter");
        return -1;
    }
    char szMajor[8] = {};
    char szMinor[8] = {};
    if (VLIBCFileGetKeyValue(AHA_SYS_VERSION_PATH, "majorversion", szMajor, sizeof(szMajor), 0) < 1) {
        AHA_LOG_ERR("Failed to read major version from %s", AHA_SYS_VERSION_PATH);
        return -1;
    }
    if (VLIBCFileGetKeyValue(AHA_SYS_VERSION_PATH, "minorversion", szMinor, sizeof(szMinor), 0) < 1) {
        AHA_LOG_ERR("Failed to read minor version from %s", AHA_SYS_VERSION_PATH);
        return -1;
    }
    // The minor number is added whole: 6 and 12 give 612.
    *pVersion = Decimal(szMajor) * 100 + Decimal(szMinor);
    return 0;
}

int AHABiosUpgradeStart()
{
    // The flag is made only in the HA manager's own directory, never through
    // a link or a directory another user put in its place.
    if (!vlibc::internal::OwnDirsDownTo(AHA_DIR, AHA_BIOS_UPGRADE_FLAG) || VLIBCFileTouch(AHA_BIOS_UPGRADE_FLAG) != 0) {
        AHA_LOG_ERR("Failed to create bios upgrade flag");
        return -1;
    }
    if (VLIBCExec(AHA_TOOL_PATH, "--set_all_expander_HB_timer", AHA_BIOS_UPGRADE_HB_TIMEOUT, nullptr, nullptr) != 0) {
        AHA_LOG_ERR("Failed to prolong expander HB");
        return -1;
    }
    return 0;
}

int AHABiosUpgradeFlagRemove()
{
    if (!vlibc::internal::OwnDirsDownTo(AHA_DIR, AHA_BIOS_UPGRADE_FLAG)) return -1;
    return unlink(AHA_BIOS_UPGRADE_FLAG) == 0 ? 0 : -1;
}

int KAVOAHABiosUpgradeStart(FILE **ppLock)
{
    if (ppLock == nullptr) {
        AHA_LOG_ERR("Error parameter");
        return -1;
    }
    if (!VLIBCSupportDualHead()) {
        AHA_LOG_ERR("Advanced HA is not supported on this model");
        return -1;
    }
    int version = 0;
    if (GetSysVersion(&version) != 0) {
        AHA_LOG_ERR("Failed to get system version");
        return -1;
    }
    const bool blNewer = version >= AHA_NEWER_PROCEDURE_VERSION;

    if (DualGlibc()) {
        if (blNewer) {
            if (RunInDualGlibc(AHA_TOOL_PATH, "--bios-upgrade-start", nullptr) != 0) {
                AHA_LOG_ERR("Failed to do bios upgrade start procedure");
                return -1;
            }
            return 0;
        }
        if (VLIBCExec(AHA_KILLALL_PATH, AHA_DAEMON_NAME, nullptr, nullptr, nullptr) != 0 ||
            VLIBCExec(AHA_KILLALL_PATH, AHA_COMM_DAEMON_NAME, nullptr, nullptr, nullptr) != 0) {
            AHA_LOG_ERR("Failed to stop ha mgr");
            return -1;
        }
        if (RunInDualGlibc(AHA_TOOL_PATH, "--set_all_expander_HB_timer", AHA_BIOS_UPGRADE_HB_TIMEOUT) != 0) {
            AHA_LOG_ERR("Failed to prolong expander HB timeout to %s", AHA_BIOS_UPGRADE_HB_TIMEOUT);
            return -1;
        }
        return 0;
    }

    if (!blNewer) {
        // The active node keeps serving; only a passive node announces the flash.
        if (AHAGetLocalRole() == AHA_ROLE_ACTIVE) return 0;
    } else if (AHAFileLock(AHA_LOCK_BIOS_UPGRADE, 0, ppLock) != 0) {
        AHA_LOG_ERR("Failed to get lock, bios upgrade is in processing");
        return -1;
    }
    // With the newer procedure the lock stays in the handle, also after a
    // failure, for the end procedure to release.
    if (AHABiosUpgradeStart() != 0) {
        AHA_LOG_ERR("Failed to do bios upgrade start procedure");
        return -1;
    }
    return 0;
}

int KAVOAHABiosUpgradeEnd(FILE **ppLock)
{
    if (!VLIBCSupportDualHead()) {
        AHA_LOG_ERR("Advanced HA is not supported on this model");
        if (ppLock != nullptr && *ppLock != nullptr) AHAFileUnlock(ppLock);
        return -1;
    }
    if (ppLock == nullptr) {
        AHA_LOG_ERR("Error parameter");
        return -1;
    }

    int result = 0;
    int version = 0;
    if (GetSysVersion(&version) != 0) {
        AHA_LOG_ERR("Failed to get system version");
        result = -1;
    } else if (DualGlibc()) {
        if (version >= AHA_NEWER_PROCEDURE_VERSION) {
            if (RunInDualGlibc(AHA_TOOL_PATH, "--bios-upgrade-end", nullptr) != 0) {
                AHA_LOG_ERR("Failed to do bios upgrade end procedure");
                result = -1;
            }
        } else if (VLIBCExecl(AHA_CHROOT_PATH, VLIBC_FORK_OPTS_DAEMON, AHA_DUAL_GLIBC_DIR, AHA_DAEMON_PATH,
                              "junior_stage", nullptr) != 0) {
            // The daemon runs on in the background; only its launch is judged.
            AHA_LOG_ERR("Failed to start ha mgr");
            result = -1;
        }
    } else if (version < AHA_NEWER_PROCEDURE_VERSION && AHAGetLocalRole() == AHA_ROLE_ACTIVE) {
        AHA_LOG_ERR("Local role is active, should not be here");
        result = -1;
    } else if (AHABiosUpgradeFlagRemove() != 0) {
        AHA_LOG_ERR("Failed to do bios upgrade end procedure");
        result = -1;
    }

    if (*ppLock != nullptr) AHAFileUnlock(ppLock);
    return result;
}
