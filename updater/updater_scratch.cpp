#include "updater_scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "updater_execute.h"
#include "vlibc/raii.h"

namespace {

// Removals before giving up when something keeps reappearing at the name.
constexpr int kCreateTries = 3;

// Removes a file, link or FIFO at the name, or an empty directory (what
// another user keeps in a directory there is not root's to delete).
bool RemoveEntry(const char *szPath)
{
    if (unlink(szPath) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    return rmdir(szPath) == 0 || errno == ENOENT;
}

}  // namespace

int UPDTScratchFileCreate(const char *szPath, int flags, mode_t mode)
{
    if (szPath == nullptr || szPath[0] == '\0') return -1;
    const int createFlags = (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        if (!RemoveEntry(szPath)) break;
        const int fd = open(szPath, createFlags, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    return -1;
}

UPDTScratchManifest::UPDTScratchManifest(const char *szPath) : szPath_(szPath) { RemoveEntry(szPath); }

int UPDTScratchManifest::AppendLinesNaming(const char *szName, const char *szManifest, bool blPlain)
{
    if (!blCreated_) {
        // Manifests carry no secrets; the boot partition and the recover patch keep copies readable to all.
        vlibc::UniqueFd fd(UPDTScratchFileCreate(szPath_, O_WRONLY, 0644));
        blCreated_ = static_cast<bool>(fd);
    }
    // Root's own file in the sticky "/tmp" stays where it is; the runner opens
    // nothing else (a file that is not there is refused: status 1).
    if (blPlain) return UPDTRunTo(szPath_, VLIBC_OUT_APPEND, "/bin/grep", "-i", "-F", "-e", szName, "--", szManifest);
    return UPDTRunTo(szPath_, VLIBC_OUT_APPEND, "/bin/grep", "-i", "-e", szName, "--", szManifest);
}
