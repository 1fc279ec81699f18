#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/file/fixed_path.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/raii.h"

int VLIBCFileFixedOpen(const char *szPath, int flags, mode_t mode)
{
    if (szPath == nullptr || szPath[0] == '\0') {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    for (int attempt = 0; attempt < vlibc::internal::kFixedPathTries; ++attempt) {
        // Only root's own file is opened: another user's entry is moved aside
        // first, and the name is then as free as if it had been missing.
        if (!vlibc::internal::MoveAsideForeignEntry(szPath)) break;
        vlibc::UniqueFd fd(vlibc::internal::OpenFixedRegular(szPath, flags));
        struct stat st;
        if (fd && (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid())) {
            // Another user's file appeared between the move and the open.
            fd.reset();
            errno = EEXIST;
            continue;
        }
        if (fd) {
            // Emptied only once it is known to be the file it should be.
            if ((flags & O_TRUNC) && ::ftruncate(fd.get(), 0) != 0) break;
            return fd.release();
        }
        if (errno != ENOENT || !(flags & O_CREAT)) break;
        const int created = ::open(szPath, (flags & ~O_TRUNC) | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (created >= 0) return created;
        if (errno != EEXIST) break;  // EEXIST: something appeared; look at it again
    }
    const int err = errno;
    VLIBC_ERR_SET(ERR_OPEN);
    errno = err;
    return -1;
}
