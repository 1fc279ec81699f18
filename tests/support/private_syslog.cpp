#include "support/private_syslog.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/syslog_socket.h"
#include "vlibc/child.h"

namespace {

constexpr int kSetupFailed = 254;

// Mounts a tmpfs with a log socket and /dev/null over /dev. Returns the bound
// socket, or -1. The type of the remount, bind and move is ignored but given,
// since checkers of system-call arguments expect a text there.
int PrivateDevLog()
{
    if (unshare(CLONE_NEWNS) != 0) return -1;
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) return -1;
    char szStage[] = "/tmp/private-dev.XXXXXX";
    if (mkdtemp(szStage) == nullptr) return -1;
    const std::string stage = szStage;
    if (mount("tmpfs", szStage, "tmpfs", 0, "mode=0755") != 0) return -1;
    const std::string null = stage + "/null";
    const int fd = open(null.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    close(fd);
    if (mount("/dev/null", null.c_str(), "none", MS_BIND, nullptr) != 0) return -1;
    if (mount(szStage, "/dev", "none", MS_MOVE, nullptr) != 0) return -1;
    rmdir(szStage);  // only the namespace's mount point; the host's directory stays empty

    return BindSyslogSocket("/dev/log");
}

void WriteAll(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

const SyslogLine *PrivateSyslogRun::find(std::string_view text) const
{
    for (const SyslogLine &line : lines) {
        if (line.text.find(text) != std::string::npos) return &line;
    }
    return nullptr;
}

PrivateSyslogRun RunWithPrivateSyslog(const std::function<int()> &fn)
{
    int rgFd[2];
    if (pipe2(rgFd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);  // the child must not write out the parent's buffered output again
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(rgFd[0]);
        const int sock = PrivateDevLog();
        if (sock < 0) _exit(kSetupFailed);
        closelog();  // reconnect through the private socket
        int result = 125;
        try {
            result = fn();
        } catch (...) {
        }
        closelog();
        // Each datagram goes to the parent as "<length>\n<bytes>".
        for (const std::string &datagram : ReceivePendingDatagrams(sock)) {
            WriteAll(rgFd[1], std::to_string(datagram.size()) + "\n" + datagram);
        }
        _exit(result);
    }
    close(rgFd[1]);
    std::string data;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(rgFd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(rgFd[0]);
    int status = 0;
    const bool blWaited = vlibc::ChildProcess(pid).wait(&status) == 0;
    PrivateSyslogRun run;
    run.exitCode = blWaited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (size_t pos = 0; pos < data.size();) {
        const size_t nl = data.find('\n', pos);
        if (nl == std::string::npos) break;
        const size_t len = std::stoul(data.substr(pos, nl - pos));
        run.lines.push_back(ParseSyslogDatagram(data.substr(nl + 1, len)));
        pos = nl + 1 + len;
    }
    return run;
}
