/*
 * Frees a fixed path's name through FreeFixedName, returning 0. On failure it records ERR_RENAME
 * and keeps that errno.
 */
#include <cerrno>

#include "internal/file/fixed_path.h"
#include "vlibc/error.h"
#include "vlibc/file.h"

int VLIBCFileFixedRemove(const char *szPath)
{
    if (szPath == nullptr || szPath[0] == '\0') {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (!vlibc::internal::FreeFixedName(szPath)) {
        const int err = errno;
        VLIBC_ERR_SET(ERR_RENAME);
        errno = err;
        return -1;
    }
    return 0;
}
