#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "internal/file/fixed_path.h"
#include "vlibc/error.h"
#include "vlibc/file.h"

int VLIBCFileFixedCreate(const char *szPath, int flags, mode_t mode)
{
    if (szPath == nullptr || szPath[0] == '\0') {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const int createFlags = (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < vlibc::internal::kFixedPathTries; ++attempt) {
        // EEXIST: another user's entry appeared after the move; judged again.
        if (!vlibc::internal::FreeFixedName(szPath)) {
            if (errno == EEXIST) continue;
            break;
        }
        // Exclusive: whatever appears at the name in between is not written through.
        const int fd = ::open(szPath, createFlags, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    const int err = errno;
    VLIBC_ERR_SET(ERR_OPEN);
    errno = err;
    return -1;
}
