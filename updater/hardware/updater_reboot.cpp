// Power command substitution: the updater standing in for "/sbin/reboot".
#include "hardware/updater_reboot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/updater_execute.h"
#include "common/updater_fs.h"
#include "common/updater_paths.h"
#include "kavo/boot.h"
#include "kavo/hw.h"
#include "vlibc/error.h"
#include "vlibc/external.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

namespace {

// The updater's own file in the patch directory, which stands in for reboot.
constexpr const char *kUpdaterFile = "updater";
constexpr int kZozurWaits = 5;
constexpr unsigned kZozurKillWait = 3;

// A normally booted system, not the network installer.
bool NormalBoot() { return UPDTExists(UPDT_NET_INSTALL_MARKER); }

// Removes a command; one that is already gone counts as removed when allowed.
bool Remove(const char *szPath, bool blGoneIsFine) { return unlink(szPath) == 0 || (blGoneIsFine && errno == ENOENT); }

// Waits up to five seconds for zozur to end, then kills it.
void StopZozur()
{
    const long pid = VLIBCPidFileRead(UPDT_ZOZUR_PID_FILE);
    // Only a process id: anything else would signal a process group or every process.
    if (pid <= 0 || pid > INT_MAX) return;
    for (int left = kZozurWaits; left > 0; --left) {
        if (!VLIBCProcAlive(static_cast<int>(pid))) return;
        VLIBC_LOG_ERR("Waiting for zozur terminatation --- %d", left);
        sleep(1);
    }
    if (!VLIBCProcAlive(static_cast<int>(pid))) return;
    VLIBC_LOG_ERR("Send SIGKILL to Zozur");
    kill(static_cast<pid_t>(pid), SIGKILL);
    sleep(kZozurKillWait);
}

struct ClockTime {
    int second, minute, hour;
};

// The time now by the control device's real-time clock; false (logged) when
// it cannot be read or answers a time no clock has.
bool ReadDeviceClock(ClockTime *pNow)
{
    vlibc::UniqueFd dev(KAVOBiosOpen());
    if (!dev) {
        VLIBC_LOG_ERR("Failed to get device.");
        return false;
    }
    unsigned char answer[KAVO_BIOS_RTC_SIZE] = {};
    if (ioctl(dev.get(), KAVO_BIOS_RTC_GET, answer) < 0 || answer[0] > 59 || answer[1] > 59 || answer[2] > 23) {
        VLIBC_LOG_ERR("Failed to get current time.");
        return false;
    }
    *pNow = {answer[0], answer[1], answer[2]};
    return true;
}

}  // namespace

int UPDTReplaceRebootCmd()
{
    // A second replacement would save the updater over the system's command.
    if (UPDTExists(UPDT_REBOOT_BACKUP)) {
        VLIBC_LOG_ERR("backup file already exists.");
        return -1;
    }
    if (rename(UPDT_REBOOT_CMD, UPDT_REBOOT_BACKUP) != 0) {
        VLIBC_LOG_ERR("failed to backup reboot binary.");
        return -1;
    }
    if (NormalBoot()) {
        if (!Remove(UPDT_POWEROFF_CMD, false)) {
            VLIBC_LOG_ERR("failed to remove original poweroff.");
            return -1;
        }
        if (!Remove(UPDT_HALT_CMD, false)) {
            VLIBC_LOG_ERR("failed to remove original halt.");
            return -1;
        }
        int status = UPDTRun("/bin/cp", "-af", UPDT_REBOOT_BACKUP, UPDT_POWEROFF_CMD);
        if (status != 0) {
            VLIBC_LOG_ERR("failed to create new poweroff.");
            return status;
        }
        status = UPDTRun("/bin/cp", "-af", UPDT_REBOOT_BACKUP, UPDT_HALT_CMD);
        if (status != 0) {
            VLIBC_LOG_ERR("failed to create new halt.");
            return status;
        }
    }
    const int status = UPDTRun("/bin/cp", "-af", kUpdaterFile, UPDT_REBOOT_CMD);
    if (status != 0) {
        VLIBC_LOG_ERR("failed to create new reboot.");
        return status;
    }
    return 0;
}

int UPDTRestoreRebootCmd()
{
    if (!UPDTExists(UPDT_REBOOT_BACKUP)) {
        VLIBC_LOG_ERR("backup file does not exist.");
        return -1;
    }
    // A replacement that stopped half-way left some commands missing; the
    // restore is what repairs it, so a command already gone is no failure.
    if (!Remove(UPDT_REBOOT_CMD, true)) {
        VLIBC_LOG_ERR("failed to remove replaced reboot.");
        return -1;
    }
    if (rename(UPDT_REBOOT_BACKUP, UPDT_REBOOT_CMD) != 0) {
        VLIBC_LOG_ERR("failed to restore reboot binary.");
        return -1;
    }
    if (NormalBoot()) {
        if (!Remove(UPDT_POWEROFF_CMD, true)) {
            VLIBC_LOG_ERR("failed to remove replaced poweroff.");
            return -1;
        }
        if (!Remove(UPDT_HALT_CMD, true)) {
            VLIBC_LOG_ERR("failed to remove replaced halt.");
            return -1;
        }
        int status = UPDTRun("/bin/ln", "-s", UPDT_REBOOT_CMD, UPDT_POWEROFF_CMD);
        if (status != 0) {
            VLIBC_LOG_ERR("failed to restore poweroff.");
            return status;
        }
        status = UPDTRun("/bin/ln", "-s", UPDT_REBOOT_CMD, UPDT_HALT_CMD);
        if (status != 0) {
            VLIBC_LOG_ERR("failed to restore halt.");
            return status;
        }
    }
    return 0;
}

int UPDTRebootMain(const char *szPath)
{
    if (szPath == nullptr) {
        VLIBC_LOG_ERR("Invalid parameter.");
        return -1;
    }
    const char *szSlash = std::strrchr(szPath, '/');
    const char *szName = szSlash != nullptr ? szSlash + 1 : szPath;
    if (std::strcmp(szName, "reboot") != 0) return 1;
    if (UPDTSetNextPowerOn() == 0) UPDTExecute(UPDT_POWEROFF_CMD);
    return 0;
}

int UPDTSetNextPowerOn()
{
    StopZozur();

    ClockTime now{};
    int lead = 0;
    if (NormalBoot()) {
        const time_t t = time(nullptr);
        tm local{};
        localtime_r(&t, &local);
        now = {local.tm_sec, local.tm_min, local.tm_hour};
        lead = 2;
    } else {
        if (!ReadDeviceClock(&now)) return -1;
        lead = 1;
    }

    // A minute or two ahead, one more when the current minute is half gone.
    int minute = now.minute + lead + (now.second > 29 ? 1 : 0);
    int hour = now.hour;
    if (minute > 59) {
        minute -= 60;
        hour += 1;
    }
    if (hour > 23) hour -= 24;

    VLIBC_AUTO_POWER_ON schedule{};
    schedule.nCount = 1;
    schedule.blEnabled = 1;
    schedule.rgEntries[0] = {static_cast<uint8_t>(minute), static_cast<uint8_t>(hour), 0x7F};
    if (VLIBCExternalAutoPowerOnHwSet(&schedule) != 0) {
        VLIBC_LOG_ERR("Failed to set next power-on. please do it manually.");
        return -1;
    }
    return 0;
}
