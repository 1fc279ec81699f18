#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/file/fixed_path.h"
#include "vlibc/error.h"
#include "vlibc/file.h"

int VLIBCFileFixedDir(const char *szPath, mode_t mode)
{
    if (szPath == nullptr || szPath[0] == '\0') {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    for (int attempt = 0; attempt < vlibc::internal::kFixedPathTries; ++attempt) {
        if (!vlibc::internal::MoveAsideForeignEntry(szPath)) break;
        struct stat st;
        if (::lstat(szPath, &st) == 0) {
            if (st.st_uid != ::geteuid()) {
                errno = EEXIST;  // put back after the move
                continue;
            }
            if (S_ISDIR(st.st_mode)) return 0;
            // Root's own entry of another kind stays, and no directory is made.
            errno = ENOTDIR;
            break;
        }
        if (errno != ENOENT) break;
        if (::mkdir(szPath, mode) == 0) return 0;
        if (errno != EEXIST) break;  // EEXIST: something appeared meanwhile; judged again
    }
    const int err = errno;
    VLIBC_ERR_SET(ERR_MKDIR);
    errno = err;
    return -1;
}
