/*
 * Runs a /dev/log for the sandbox: a non-blocking Unix datagram socket that one thread drains into
 * lines_, tagging each line with the sender's pid from SO_PASSCRED credentials. flush sends a
 * numbered marker from this process and waits on flushed_ until drain has counted it back, by
 * which time every datagram queued ahead of it is stored. size and lines read the stored lines
 * under mutex_, so a caller can record size() before starting a program and later ask lines(from)
 * for that program's lines only. The destructor stops the thread through the eventfd.
 */
#include "syslog_collector.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sandbox_util.h"
#include "support/syslog_socket.h"

namespace sandbox::detail {

namespace {

// Marker datagrams start with this prefix and carry a sequence number; sizeof kMarker - 1 below is
// the prefix length without the terminating NUL.
constexpr char kMarker[] = "\001sandbox-flush ";

// Held by a collector thread while it may allocate, and by every fork of the
// process (atfork handlers): a child must not inherit the allocator's locks
// taken by a thread it does not have.
std::mutex gDrainMutex;
std::once_flag gAtForkInstalled;
void LockForFork() { gDrainMutex.lock(); }
void UnlockAfterFork() { gDrainMutex.unlock(); }

sockaddr_un Address(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

}  // namespace

SyslogCollector::SyslogCollector(const std::string &socketPath) : path_(socketPath)
{
    socket_.reset(BindSyslogSocket(path_, SOCK_NONBLOCK));
    if (!socket_) ThrowErrno("cannot bind " + path_);
    // Set before anything can know the socket: every datagram carries its sender.
    const int on = 1;
    if (setsockopt(socket_.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) ThrowErrno("SO_PASSCRED");
    stop_.reset(eventfd(0, EFD_CLOEXEC));
    if (!stop_) ThrowErrno("eventfd");
    // Installed once per process, however many collectors exist: the prepare handler takes
    // gDrainMutex so that a fork waits until no drain is running, and parent and child each
    // release the mutex afterwards.
    std::call_once(gAtForkInstalled, [] { pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork); });
    thread_ = std::thread([this] { loop(); });
    // Once the marker is back the thread is in its loop: a fork no longer
    // meets it half way through starting.
    flush();
}

SyslogCollector::~SyslogCollector()
{
    const uint64_t one = 1;
    // A nonzero eventfd count makes the stop descriptor readable, so loop drains once more and
    // returns, which lets the join below finish.
    if (::write(stop_.get(), &one, sizeof one) < 0) {
        // The thread then stays blocked; nothing sensible is left to do.
    }
    if (thread_.joinable()) thread_.join();
}

void SyslogCollector::loop()
{
    for (;;) {
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        // After EINTR the loop still calls drain; drain never blocks, so it returns at once when
        // nothing is queued.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        std::lock_guard<std::mutex> work(gDrainMutex);
        drain();
        if (fds[1].revents & POLLIN) return;
    }
}

void SyslogCollector::drain()
{
    char buf[65536];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    for (;;) {
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // MSG_DONTWAIT ends the loop once the queue is empty (EAGAIN), and any error other than
        // EINTR also returns.
        const ssize_t n = recvmsg(socket_.get(), &msg, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stays 0 when no credentials message came with the datagram.
        pid_t sender = 0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred cred{};
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                sender = cred.pid;
            }
        }
        std::string datagram(buf, static_cast<std::size_t>(n));
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a marker sent by this process counts; the same text from any other sender is stored
        // as an ordinary line.
        if (sender == getpid() && datagram.starts_with(kMarker)) {
            markersSeen_ = std::stoul(datagram.substr(sizeof kMarker - 1));
            flushed_.notify_all();
            continue;
        }
        SyslogLine line = ParseSyslogDatagram(std::move(datagram));
        line.pid = sender;
        lines_.push_back(std::move(line));
    }
}

void SyslogCollector::flush()
{
    unsigned long marker = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        marker = ++markersSent_;
    }
    vlibc::UniqueFd client(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!client) ThrowErrno("socket");
    const sockaddr_un addr = Address(path_);
    const std::string text = kMarker + std::to_string(marker);
    while (sendto(client.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) <
           0) {
        if (errno != EINTR) ThrowErrno("cannot reach " + path_);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // markersSeen_ only grows, so the >= test also passes when a later marker from another flush
    // caller is seen first.
    flushed_.wait(lock, [&] { return markersSeen_ >= marker; });
}

std::size_t SyslogCollector::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

std::vector<SyslogLine> SyslogCollector::lines(std::size_t from) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (from >= lines_.size()) return {};
    return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
}

}  // namespace sandbox::detail
