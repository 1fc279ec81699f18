// Runs a test function in a forked child whose root directory is a fresh
// temporary tree, so the fixed absolute paths a unit uses ("/tmp/...",
// "/etc.defaults/...", "/var/...") resolve below it and the host's are never
// touched. Every run starts from the parent's state, so per-process caches
// start empty. System-log lines the child writes are captured.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

class ChrootRun {
public:
    ChrootRun();
    ~ChrootRun();
    ChrootRun(const ChrootRun &) = delete;
    ChrootRun &operator=(const ChrootRun &) = delete;

    // The host path of an absolute path inside the tree.
    std::string path(const std::string &absolute) const { return root_.path() + absolute; }
    // Writes a file at an absolute path inside the tree (parents created).
    void write(const std::string &absolute, const std::string &contents) const;
    void mkdirs(const std::string &absolute) const;
    std::string read(const std::string &absolute) const;
    bool exists(const std::string &absolute) const;

    // Runs fn chrooted in a child. Returns fn's result as a signed byte
    // (-128..127), or a value outside that range when the child did not exit
    // normally. fn may leave text in out; it is available from output().
    int run(const std::function<int(std::string &out)> &fn);
    int run(const std::function<int()> &fn);
    const std::string &output() const { return out_; }

    // Message texts of the lines logged so far (syslog header removed).
    const std::vector<std::string> &syslog() const { return syslog_; }
    // True when some logged line contains text.
    bool logged(std::string_view text) const;

private:
    void drainLog();

    TempDir root_;
    int logFd_ = -1;
    std::string out_;
    std::vector<std::string> syslog_;
};
