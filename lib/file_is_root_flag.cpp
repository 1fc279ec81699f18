/*
 * Returns 1 only for a root-owned regular file with one link; links are not followed.
 */
#include <sys/stat.h>

#include "vlibc/file.h"

int VLIBCFileIsRootFlag(const char *szPath)
{
    struct stat st;
    if (szPath == nullptr || ::lstat(szPath, &st) != 0) return 0;
    return S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 ? 1 : 0;
}
