/*
 * Returns 1 when an absolute path names a directory and 0 otherwise; stat follows links, so a link
 * to a directory counts.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "vlibc/error.h"
#include "vlibc/file.h"

int VLIBCFileCheckDir(const char *szPath)
{
    // "/" itself is refused along with relative paths.
    if (szPath == nullptr || std::strlen(szPath) < 2 || szPath[0] != '/') {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        VLIBC_LOG_ERR_STATE("Parameters error. ");
        return 0;
    }
    struct stat st;
    // A missing path gives 0 with no error recorded; other stat failures record ERR_STAT.
    if (stat(szPath, &st) != 0) {
        if (errno != ENOENT) VLIBC_ERR_SET(ERR_STAT);
        return 0;
    }
    return S_ISDIR(st.st_mode) ? 1 : 0;
}
