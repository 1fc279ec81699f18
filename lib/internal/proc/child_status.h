// Keeping the exit status of the library's own children collectable.
//
// When the calling process ignores SIGCHLD (handler SIG_IGN) or asked the
// kernel not to keep ended children (SA_NOCLDWAIT), a child that ends is
// reaped by the kernel at once and its status is lost: waiting for it fails
// with ECHILD, and a runner that took that for "already reaped elsewhere"
// would report a failed program as a success. While a hold is taken, SIGCHLD
// is handled by default (ended children are kept until waited for) with its
// other settings untouched; the last hold to go puts the caller's setting
// back, unless the caller changed it meanwhile.
//
// A child of the caller's own that ends while a hold is taken stays until
// someone waits for it, as it would under the default handling; a program
// started while a hold is taken begins with SIGCHLD handled by default. Holds
// are taken and given back by the parent only (never between fork and exec).
#pragma once

namespace vlibc::internal {

class ChildStatusHold {
public:
    ChildStatusHold();
    ~ChildStatusHold();
    ChildStatusHold(const ChildStatusHold &) = delete;
    ChildStatusHold &operator=(const ChildStatusHold &) = delete;
};

// Takes and gives back a hold for a child that outlives one call (a pipe's
// program, held from the start until the pipe is closed).
void ChildStatusAcquire();
void ChildStatusRelease();

}  // namespace vlibc::internal
