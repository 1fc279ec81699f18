#include "support/syslog_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// "Mmm dd hh:mm:ss " as the C library and logger put it after the priority.
bool IsTimestamp(const std::string &s, std::size_t at)
{
    // The timestamp is 16 characters. Only the first letter and the positions of the separators
    // are checked.
    if (s.size() < at + 16) return false;
    const char *p = s.c_str() + at;
    return std::isalpha(static_cast<unsigned char>(p[0])) && p[3] == ' ' && p[6] == ' ' && p[9] == ':' &&
           p[12] == ':' && p[15] == ' ';
}

// The length of a "<file>:<line> " prefix of text, 0 when it has none. The
// file's name is made of letters, digits, '_' and '.'.
std::size_t SourcePrefixLength(std::string_view text, std::size_t *pcbFile)
{
    std::size_t i = 0;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' || text[i] == '.')) {
        ++i;
    }
    // Example: for "main.cpp:42 opened", the name stops at the ':' after 8 characters and the
    // digits "42" end at a space, so cbFile is 8 and the returned length is 12, just past that
    // space.
    if (i == 0 || i >= text.size() || text[i] != ':') return 0;
    const std::size_t cbFile = i++;
    const std::size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == digits || i >= text.size() || text[i] != ' ') return 0;
    *pcbFile = cbFile;
    return i + 1;
}

}  // namespace

std::string_view SyslogLine::source() const
{
    std::size_t cbFile = 0;
    return SourcePrefixLength(text, &cbFile) > 0 ? std::string_view(text).substr(0, cbFile) : std::string_view();
}

std::string_view SyslogLine::message() const
{
    std::size_t cbFile = 0;
    // Without a prefix the length is 0, so the whole text is returned.
    return std::string_view(text).substr(SourcePrefixLength(text, &cbFile));
}

SyslogLine ParseSyslogDatagram(std::string datagram)
{
    while (!datagram.empty() && (datagram.back() == '\0' || datagram.back() == '\n')) datagram.pop_back();
    SyslogLine line;
    std::size_t at = 0;
    if (datagram.starts_with("<")) {
        const std::size_t close = datagram.find('>');
        // A '>' at index 2 to 4 allows one to three priority digits, e.g. "<13>" gives priority 5
        // (LOG_NOTICE) and facility LOG_USER. "<>" is rejected.
        if (close != std::string::npos && close > 1 && close < 5) {
            const int pri = std::atoi(datagram.substr(1, close - 1).c_str());
            line.priority = LOG_PRI(pri);
            line.facility = pri & LOG_FACMASK;
            at = close + 1;
        }
    }
    if (IsTimestamp(datagram, at)) at += 16;
    const std::size_t colon = datagram.find(": ", at);
    const std::size_t space = datagram.find(' ', at);
    // An ident is taken only when ": " comes before the first space, so a message with a colon
    // later in its text keeps its whole text.
    if (colon != std::string::npos && colon < space) {
        line.ident = datagram.substr(at, colon - at);
        if (line.ident.ends_with("]")) {
            const std::size_t open = line.ident.rfind('[');
            // "prog[123]" becomes "prog". The pid is not parsed into the pid field.
            if (open != std::string::npos) line.ident.erase(open);
        }
        at = colon + 2;
    } else if (at < datagram.size() && datagram[at] == ':' && (at + 1 == datagram.size() || datagram[at + 1] == ' ')) {
        at += at + 1 < datagram.size() ? 2 : 1;  // no ident: "<PRI>ts : text"
    }
    line.text = datagram.substr(at);
    return line;
}

int BindSyslogSocket(const std::string &path, int flags)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, so a path of its full size is refused.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | flags, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    chmod(path.c_str(), 0666);  // writable for identities the logging process switches to
    return fd;
}

std::vector<std::string> ReceivePendingDatagrams(int fd)
{
    std::vector<std::string> datagrams;
    char buf[65536];
    for (;;) {
        // With MSG_DONTWAIT, recv fails with EAGAIN once the queue is empty, which ends the loop.
        // Any other error also returns what was received so far. A datagram longer than the 64 KiB
        // buffer is cut short.
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            return datagrams;
        }
        datagrams.emplace_back(buf, static_cast<std::size_t>(n));
    }
}
