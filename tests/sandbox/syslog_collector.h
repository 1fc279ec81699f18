// The sandbox's /dev/log: a Unix datagram socket drained by a thread, so a
// program that logs a lot never blocks on a full socket queue. Every fork of
// the process waits while the thread stores a line (atfork handlers), so
// children never inherit a lock the thread held.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"
#include "vlibc/raii.h"

namespace sandbox::detail {

class SyslogCollector {
public:
    explicit SyslogCollector(const std::string &socketPath);
    ~SyslogCollector();
    SyslogCollector(const SyslogCollector &) = delete;
    SyslogCollector &operator=(const SyslogCollector &) = delete;

    // Returns once every datagram sent before the call has been stored.
    void flush();
    std::size_t size() const;
    std::vector<SyslogLine> lines(std::size_t from = 0) const;

private:
    void loop();
    void drain();

    std::string path_;
    vlibc::UniqueFd socket_, stop_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable flushed_;
    std::vector<SyslogLine> lines_;
    unsigned long markersSent_ = 0, markersSeen_ = 0;
};

}  // namespace sandbox::detail
