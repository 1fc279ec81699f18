// The receiving end of a system-log socket: a Unix datagram socket bound at a
// path such as "/dev/log", read without blocking, and the parser of the
// datagrams "<PRI>Mmm dd hh:mm:ss ident[pid]: text" the C library sends.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// One line of the system log as a test receives it.
struct SyslogLine {
    int priority = -1;  // LOG_EMERG..LOG_DEBUG; -1 without a "<PRI>" header
    int facility = -1;  // LOG_USER, LOG_DAEMON, ... (already shifted, as in <syslog.h>)
    pid_t pid = 0;      // sender, where the receiver learnt it from the kernel; else 0
    std::string ident;  // without the "[pid]"
    std::string text;

    // The program's lines start with "<source file>:<line> ". The file's
    // name, or empty for a line without that prefix.
    std::string_view source() const;
    // The text after that prefix; the whole text of a line without one.
    std::string_view message() const;
};

// Splits a datagram into its parts. A trailing NUL or newline is dropped.
SyslogLine ParseSyslogDatagram(std::string datagram);

// Binds a close-on-exec datagram socket at path, writable for every identity.
// flags are added to the socket type (e.g. SOCK_NONBLOCK). Returns the
// descriptor, or -1 with errno set.
int BindSyslogSocket(const std::string &path, int flags = 0);

// The datagrams queued on the socket, received without blocking.
std::vector<std::string> ReceivePendingDatagrams(int fd);
