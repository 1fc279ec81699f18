// Turning a reboot during an update into a power cycle: the system's reboot
// command can be replaced by the updater itself, which, started as "reboot",
// schedules the next power-on a minute or two ahead and powers the machine
// off. Nothing in the update run uses it.
#pragma once

// The commands touched, and where the system's own reboot command is kept
// while the updater stands in for it.
inline constexpr const char *UPDT_REBOOT_CMD = "/sbin/reboot";
inline constexpr const char *UPDT_REBOOT_BACKUP = "/sbin/reboot.bak";
inline constexpr const char *UPDT_HALT_CMD = "/sbin/halt";
inline constexpr const char *UPDT_POWEROFF_CMD = "/sbin/poweroff";
// The daemon stopped before the power-off, by its process id.
inline constexpr const char *UPDT_ZOZUR_PID_FILE = "/var/run/zozur.pid";

// In the patch directory: saves "/sbin/reboot" as "/sbin/reboot.bak" and puts
// the updater ("updater" there) in its place; on a normally booted system
// "/sbin/halt" and "/sbin/poweroff" become copies of the saved command.
// 0, -1 (logged; also when a saved command is already there, which would be
// lost), or the exit status of the copy that failed.
int UPDTReplaceRebootCmd();
// Puts the saved reboot command back; on a normally booted system halt and
// poweroff become links to it again. 0, -1 (logged; also without a saved
// command), or the exit status of the link that failed.
int UPDTRestoreRebootCmd();
// Started under a path whose last component is "reboot": schedules the next
// power-on and, when that worked, runs "/sbin/poweroff"; 0 either way. 1 for
// any other name, -1 for a missing path.
int UPDTRebootMain(const char *szPath);
// Waits for zozur to end (killing it after five seconds) and schedules the
// next power-on one minute (network installer: by the control device's clock)
// or two minutes (by the system clock) ahead, every day. 0, or -1 (logged).
int UPDTSetNextPowerOn();
