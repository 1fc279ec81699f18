// Fixed paths of the update driver; those of the record, the message file
// and the history are published with the progress record.
#pragma once

#include "updater/progress_record.h"

// A normally booted system has it; the network installer does not.
inline constexpr const char *UPDT_NET_INSTALL_MARKER = "/initrd";
inline constexpr const char *UPDT_NET_INSTALL_SCRIPT = "/usr/kavo/etc/rc.d/J30DisableNCQ.sh";
