// Owners for programs the caller started: a child process that is waited for,
// and a pipe stream of VLIBCPopen that is closed with VLIBCPclose. Neither
// leaves a child behind on any path.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "vlibc/proc.h"

namespace vlibc {

// A child process of the caller. It is waited for when the owner goes, unless
// wait() already collected it or release() gave it up; the destructor blocks
// until the child has ended. Move-only.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(ChildProcess &&other) noexcept : pid_(other.release()) {}
    ChildProcess &operator=(ChildProcess &&other) noexcept
    {
        if (this != &other) {
            wait(nullptr);
            pid_ = other.release();
        }
        return *this;
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess() { wait(nullptr); }

    pid_t pid() const { return pid_; }
    explicit operator bool() const { return pid_ > 0; }

    // Waits for the child, again whenever a signal interrupts the wait. 0 with
    // the wait status in *pStatus (when not null); -1 with errno when the wait
    // failed (ECHILD: another part of the process reaped it, or there is no
    // child). The owner holds no child afterwards, whatever the result.
    int wait(int *pStatus)
    {
        if (pid_ <= 0) {
            errno = ECHILD;
            return -1;
        }
        int status = 0;
        pid_t rc;
        do {
            rc = ::waitpid(pid_, &status, 0);
        } while (rc < 0 && errno == EINTR);
        pid_ = -1;
        if (rc < 0) return -1;
        if (pStatus != nullptr) *pStatus = status;
        return 0;
    }

    // Gives the child up without waiting (it is then someone else's to wait for).
    pid_t release() { return std::exchange(pid_, -1); }

private:
    pid_t pid_ = -1;
};

// A stream of VLIBCPopen or VLIBCPopenV. VLIBCPclose closes it and waits for
// its program when the owner goes, unless close() already did. Move-only.
class PipeStream {
public:
    PipeStream() = default;
    explicit PipeStream(std::FILE *pStream) : pStream_(pStream) {}
    PipeStream(PipeStream &&other) noexcept : pStream_(std::exchange(other.pStream_, nullptr)) {}
    PipeStream &operator=(PipeStream &&other) noexcept
    {
        if (this != &other) {
            close();
            pStream_ = std::exchange(other.pStream_, nullptr);
        }
        return *this;
    }
    PipeStream(const PipeStream &) = delete;
    PipeStream &operator=(const PipeStream &) = delete;
    ~PipeStream() { close(); }

    std::FILE *get() const { return pStream_; }
    explicit operator bool() const { return pStream_ != nullptr; }

    // Closes the stream now: VLIBCPclose's result (the program's wait status,
    // exit status in bits 8..15, or -1). -1 without touching the error state
    // when there is no stream.
    int close()
    {
        if (pStream_ == nullptr) return -1;
        return VLIBCPclose(std::exchange(pStream_, nullptr));
    }

private:
    std::FILE *pStream_ = nullptr;
};

}  // namespace vlibc
