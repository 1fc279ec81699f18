#include "run/updater_scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/updater_execute.h"
#include "vlibc/file.h"
#include "vlibc/raii.h"


// The name is cleared before the first append, so a selection that never ran
// leaves no file: another user's entry is moved aside, root's own removed.
UPDTScratchManifest::UPDTScratchManifest(const char *szPath) : szPath_(szPath) { VLIBCFileFixedRemove(szPath); }

int UPDTScratchManifest::AppendLinesNaming(const char *szName, const char *szManifest, bool blPlain)
{
    if (!blCreated_) {
        // Manifests carry no secrets; the boot partition and the recover patch keep copies readable to all.
        vlibc::UniqueFd fd(VLIBCFileFixedCreate(szPath_, O_WRONLY, 0644));
        blCreated_ = static_cast<bool>(fd);
    }
    // Root's own file in the sticky "/tmp" stays where it is; the runner opens
    // nothing else (a file that is not there is refused: status 1).
    if (blPlain) return UPDTRunTo(szPath_, VLIBC_OUT_APPEND, "/bin/grep", "-i", "-F", "-e", szName, "--", szManifest);
    return UPDTRunTo(szPath_, VLIBC_OUT_APPEND, "/bin/grep", "-i", "-e", szName, "--", szManifest);
}

int UPDTScratchManifest::Publish(const std::string &target, const char *szCopyOptions) const
{
    const std::string staged = target + ".new";
    const int status = UPDTRun("/bin/cp", szCopyOptions, szPath_, staged.c_str());
    if (status != 0) {
        unlink(staged.c_str());
        return status;
    }
    vlibc::UniqueFd fd(open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || fsync(fd.get()) != 0 || rename(staged.c_str(), target.c_str()) != 0) {
        const int err = errno;
        unlink(staged.c_str());
        errno = err;
        return -1;
    }
    const std::string dir = target.substr(0, target.rfind('/') + 1);
    vlibc::UniqueFd parent(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent) fsync(parent.get());
    return 0;
}
