// Owners for the C handles the library works with. Each releases its handle
// in its destructor, so no error path closes by hand.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "vlibc/list.h"

namespace vlibc {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held, keeping errno: an error path lets the owner
    // close and still reports the failure that brought it there.
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            const int err = errno;
            ::close(fd_);
            errno = err;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

struct DirCloser {
    void operator()(DIR *d) const { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Runs a callable when the scope ends unless dismissed.
template <typename F>
class ScopeGuard {
public:
    explicit ScopeGuard(F f) : f_(std::move(f)) {}
    ScopeGuard(const ScopeGuard &) = delete;
    ScopeGuard &operator=(const ScopeGuard &) = delete;
    ~ScopeGuard()
    {
        if (active_) f_();
    }
    void dismiss() { active_ = false; }

private:
    F f_;
    bool active_ = true;
};

// Owns a string list. Insertions may move the block, so they get the address
// of the held pointer through addr().
class UniqueSzList {
public:
    UniqueSzList() = default;
    explicit UniqueSzList(PVLIBSZLIST pList) : pList_(pList) {}
    UniqueSzList(UniqueSzList &&other) noexcept : pList_(other.release()) {}
    UniqueSzList &operator=(UniqueSzList &&other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueSzList(const UniqueSzList &) = delete;
    UniqueSzList &operator=(const UniqueSzList &) = delete;
    ~UniqueSzList() { reset(); }

    PVLIBSZLIST get() const { return pList_; }
    PVLIBSZLIST *addr() { return &pList_; }
    explicit operator bool() const { return pList_ != nullptr; }
    PVLIBSZLIST release() { return std::exchange(pList_, nullptr); }
    void reset(PVLIBSZLIST pList = nullptr) { VLIBCSzListFree(std::exchange(pList_, pList)); }

private:
    PVLIBSZLIST pList_ = nullptr;
};

}  // namespace vlibc
