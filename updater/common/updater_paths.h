// Fixed paths of the update driver.
#pragma once

inline constexpr const char *UPDT_PROGRESS_FILE = "/tmp/update.progress";
inline constexpr const char *UPDT_MESSAGE_FILE = "/tmp/update.message";
inline constexpr const char *UPDT_HISTORY_LOG = "/var/log/kavoupdate.log";
// A normally booted system has it; the network installer does not.
inline constexpr const char *UPDT_NET_INSTALL_MARKER = "/initrd";
inline constexpr const char *UPDT_NET_INSTALL_SCRIPT = "/usr/kavo/etc/rc.d/J30DisableNCQ.sh";
