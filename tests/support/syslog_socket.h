// The receiving end of a system-log socket: a Unix datagram socket bound at a
// path such as "/dev/log", read without blocking, and the parser of the
// datagrams "<PRI>Mmm dd hh:mm:ss ident[pid]: text" the C library sends.
#pragma once

#include <string>
#include <vector>

struct SyslogDatagram {
    int priority = -1;  // LOG_EMERG..LOG_DEBUG; -1 without a "<PRI>" header
    int facility = -1;  // LOG_USER, LOG_DAEMON, ... (already shifted, as in <syslog.h>)
    std::string ident;  // without the "[pid]"
    std::string text;
};

// Splits a datagram into its parts. A trailing NUL or newline is dropped.
SyslogDatagram ParseSyslogDatagram(std::string datagram);

// Binds a close-on-exec datagram socket at path, writable for every identity.
// flags are added to the socket type (e.g. SOCK_NONBLOCK). Returns the
// descriptor, or -1 with errno set.
int BindSyslogSocket(const std::string &path, int flags = 0);

// The datagrams queued on the socket, received without blocking.
std::vector<std::string> ReceivePendingDatagrams(int fd);
