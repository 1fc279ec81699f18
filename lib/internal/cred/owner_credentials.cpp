/*
 * Runs a program as its executable's owner, split across a fork. Prepare, in the parent, resolves
 * the owner and its group list and opens a close-on-exec pipe. Apply, in the child, sets the
 * groups and then the ids. CollectChildReport, back in the parent, reads an errno the child wrote
 * when setgroups failed. A successful exec closes the child's write end, so the parent then reads
 * end of file.
 */
#include "internal/cred/owner_credentials.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "internal/cred/credentials.h"

namespace vlibc::internal {

bool OwnerCredentials::Prepare(const char *szPath)
{
    UserRecord owner;
    if (!LookupExecutableOwner(szPath, true, &owner, &blEffectiveOnly_)) return false;
    try {
        name_ = owner.pw.pw_name;
        uid_ = owner.pw.pw_uid;
        gid_ = owner.pw.pw_gid;
        // getgrouplist returns -1 when the array is too small and puts the needed count in n. For
        // example, with 40 groups the first call with n=32 fails and sets n=40, and the retry at
        // 40 succeeds.
        int n = 32;
        for (;;) {
            groups_.resize(n);
            const int nWanted = n;
            if (getgrouplist(name_.c_str(), gid_, groups_.data(), &n) >= 0) break;
            if (n <= nWanted) n = nWanted * 2;  // the list did not say how many it needs
        }
        // This trims the vector to the count the successful call reported.
        groups_.resize(n);
    } catch (const std::bad_alloc &) {
        VLIBC_LOG_AUTH("ERROR: initgroups(%s, %d) [%s]", owner.pw.pw_name, static_cast<int>(owner.pw.pw_gid),
                       std::strerror(ENOMEM));
        return false;
    }
    int rgFd[2];
    // A failed pipe is tolerated: Apply still runs, but there is no report channel and childFd
    // gives -1.
    if (pipe2(rgFd, O_CLOEXEC) == 0) {
        rd_.reset(rgFd[0]);
        wr_.reset(rgFd[1]);
    }
    blPrepared_ = true;
    return true;
}

bool OwnerCredentials::Apply() const
{
    if (!blPrepared_) return false;
    if (setgroups(groups_.size(), groups_.data()) != 0) {
        const int err = errno;
        // The write is async-signal-safe, and the (void)! discards its result, since the child has
        // no way to handle a failure here.
        if (wr_) (void)!write(wr_.get(), &err, sizeof err);
        return false;
    }
    return SetUserIds(blEffectiveOnly_, uid_, gid_);
}

void OwnerCredentials::CollectChildReport()
{
    // The parent's copy of the write end is closed first; while it stays open, the read could
    // never see end of file.
    wr_.reset();
    if (!rd_) return;
    // End of file once the child has run the program or ended.
    int err = 0;
    ssize_t cb;
    do {
        cb = read(rd_.get(), &err, sizeof err);
    } while (cb < 0 && errno == EINTR);
    rd_.reset();
    // Only a full int counts as a report; 0 bytes means the child ran the program or ended without
    // writing.
    if (cb == static_cast<ssize_t>(sizeof err)) {
        VLIBC_LOG_AUTH("ERROR: initgroups(%s, %d) [%s]", name_.c_str(), static_cast<int>(gid_), std::strerror(err));
    }
}

}  // namespace vlibc::internal
