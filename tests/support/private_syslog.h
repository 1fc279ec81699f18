// Runs a test function in a forked child that has its own mount namespace
// with a fresh /dev holding a log socket (and the real /dev/null), so the
// system-log lines the child writes are captured with their priority and the
// machine's /dev and system log are never touched. Programs the child starts
// see the host's file system otherwise.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/syslog_socket.h"

struct PrivateSyslogRun {
    int exitCode = -1;              // fn's result (0..255); -1 when the child did not end normally
    std::vector<SyslogLine> lines;  // lines logged while fn ran

    // The first line whose text contains text, or null.
    const SyslogLine *find(std::string_view text) const;
};

// fn's result is the child's exit status. Returns exitCode 254 when the private
// /dev could not be set up.
PrivateSyslogRun RunWithPrivateSyslog(const std::function<int()> &fn);
