/*
 * Builds a temporary tree holding /dev and /tmp, binds a datagram log socket at the tree's
 * /dev/log, and runs test functions in forked children that chroot into that tree. While the child
 * runs, the parent reads the child's text from a pipe and drains log datagrams into syslog_. It
 * then collects the child's exit status and drains the log once more. The constructor creates the
 * socket because run needs it to exist before any child starts.
 */
#include "support/chroot_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/syslog_socket.h"

ChrootRun::ChrootRun()
{
    mkdirs("/dev");
    mkdirs("/tmp");
    // The socket is bound at the host path, so a child chrooted into the tree reaches it as
    // /dev/log. A failure throws, so logFd_ is valid in any object that was constructed.
    logFd_ = BindSyslogSocket(path("/dev/log"));
    if (logFd_ < 0) throw std::runtime_error("cannot bind the log socket: " + std::string(std::strerror(errno)));
}

ChrootRun::~ChrootRun()
{
    if (logFd_ >= 0) close(logFd_);
}

void ChrootRun::write(const std::string &absolute, const std::string &contents) const
{
    std::filesystem::create_directories(std::filesystem::path(path(absolute)).parent_path());
    writeFile(path(absolute), contents);
}

void ChrootRun::mkdirs(const std::string &absolute) const { std::filesystem::create_directories(path(absolute)); }

std::string ChrootRun::read(const std::string &absolute) const { return readFile(path(absolute)); }

bool ChrootRun::exists(const std::string &absolute) const { return fileExists(path(absolute)); }

int ChrootRun::run(const std::function<int()> &fn)
{
    return run([&fn](std::string &) { return fn(); });
}

int ChrootRun::run(const std::function<int(std::string &out)> &fn)
{
    out_.clear();
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);  // the child must not write out the parent's buffered output again
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(pipeFds[0]);
        closelog();  // log through the tree's socket, not an inherited connection
        // 126 stays as the exit status when chroot or chdir fails, and 125 when fn throws, so
        // setup failures are told apart from fn's own results.
        int result = 126;
        std::string out;
        if (chroot(root_.path().c_str()) == 0 && chdir("/") == 0) {
            try {
                result = fn(out);
            } catch (...) {
                result = 125;
            }
        }
        // The child writes out only after fn has returned. A write error or a closed pipe ends the
        // loop, and the rest of out is lost.
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(pipeFds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // No exit handlers: they belong to the test process.
        _exit(static_cast<unsigned char>(result));
    }
    close(pipeFds[1]);

    // Drain the log while the child runs: a full socket queue would block it.
    pollfd fds[2] = {{pipeFds[0], POLLIN, 0}, {logFd_, POLLIN, 0}};
    char buf[4096];
    bool pipeOpen = true;
    while (pipeOpen) {
        // A poll error such as EINTR only retries. The 1000 ms timeout keeps the loop turning even
        // without events.
        if (poll(fds, 2, 1000) < 0) continue;
        if (fds[1].revents & POLLIN) drainLog();
        // POLLHUP alone means the child closed its end. read then returns 0, which ends the loop.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(pipeFds[0], buf, sizeof(buf));
            if (n > 0) {
                out_.append(buf, static_cast<size_t>(n));
            } else {
                pipeOpen = false;
            }
        }
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // This last drain picks up datagrams sent just before the child exited.
    drainLog();
    // A killed child maps to 1000 plus the signal number, e.g. SIGKILL gives 1009, outside the
    // -128..127 range of normal results.
    if (!WIFEXITED(status)) return 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // The cast through signed char turns exit statuses 128..255 back into the negative values fn
    // returned, e.g. fn returning -1 exits with 255 and run returns -1.
    return static_cast<signed char>(WEXITSTATUS(status));
}

void ChrootRun::drainLog()
{
    for (std::string &datagram : ReceivePendingDatagrams(logFd_)) {
        syslog_.push_back(ParseSyslogDatagram(std::move(datagram)).text);
    }
}

bool ChrootRun::logged(std::string_view text) const
{
    for (const std::string &line : syslog_) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}
