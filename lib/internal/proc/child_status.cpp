#include "internal/proc/child_status.h"

#include <signal.h>

#include <mutex>

namespace vlibc::internal {

namespace {

std::mutex g_mutex;
int g_nHolds = 0;
bool g_blChanged = false;
struct sigaction g_saved;      // the caller's setting, put back by the last hold
struct sigaction g_installed;  // what the first hold put in its place

bool SameAction(const struct sigaction &a, const struct sigaction &b)
{
    return a.sa_handler == b.sa_handler && a.sa_flags == b.sa_flags;
}

}  // namespace

void ChildStatusAcquire()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_nHolds++ > 0) return;
    struct sigaction current;
    g_blChanged = false;
    if (sigaction(SIGCHLD, nullptr, &current) != 0) return;
    const bool blIgnored = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
    if (!blIgnored && !(current.sa_flags & SA_NOCLDWAIT)) return;
    struct sigaction keep = current;
    if (blIgnored) keep.sa_handler = SIG_DFL;
    keep.sa_flags &= ~SA_NOCLDWAIT;
    if (sigaction(SIGCHLD, &keep, nullptr) != 0) return;
    g_saved = current;
    g_installed = keep;
    g_blChanged = true;
}

void ChildStatusRelease()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_nHolds == 0 || --g_nHolds > 0 || !g_blChanged) return;
    g_blChanged = false;
    struct sigaction current;
    // A setting the caller made meanwhile is the caller's and stays.
    if (sigaction(SIGCHLD, nullptr, &current) != 0 || !SameAction(current, g_installed)) return;
    sigaction(SIGCHLD, &g_saved, nullptr);
}

ChildStatusHold::ChildStatusHold() { ChildStatusAcquire(); }

ChildStatusHold::~ChildStatusHold() { ChildStatusRelease(); }

}  // namespace vlibc::internal
