/*
 * Moves an existing entry under dirFd aside without following a link. It returns 1 when the entry
 * was moved, 0 when it is absent or was left in place, and -1 on failure.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "internal/file/fixed_path.h"
#include "vlibc/error.h"
#include "vlibc/file.h"

int VLIBCFileMoveAsideAt(int dirFd, const char *szName)
{
    if (dirFd < 0 || szName == nullptr || szName[0] == '\0') {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    struct stat st;
    bool blMoved = false;
    if (::fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return 0;
    } else if (vlibc::internal::MoveEntryAsideAt(dirFd, szName, st.st_uid, &blMoved)) {
        return blMoved ? 1 : 0;
    }
    // errno is saved around setting the library error, so the caller still sees the failing call's
    // errno.
    const int err = errno;
    VLIBC_ERR_SET(ERR_RENAME);
    errno = err;
    return -1;
}
