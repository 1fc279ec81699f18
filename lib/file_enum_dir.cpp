/*
 * Appends to a caller's string list the names of a directory's subdirectories and regular files,
 * optionally filtered by VLIBCFileLineMatch. It returns the list's item count.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"
#include "vlibc/text.h"

int VLIBCFileEnumDir(const char *szDir, const char *szPattern, PVLIBSZLIST *ppList, int options)
{
    // The list must already exist; names are added after whatever it holds.
    if (ppList == nullptr || *ppList == nullptr || options < 0 || szDir == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vlibc::UniqueDir dir(opendir(szDir));
    if (!dir) {
        VLIBC_ERR_SET(ERR_OPEN);
        return -1;
    }
    // Asking for neither kind means both.
    if ((options & (VLIBC_ENUM_DIR | VLIBC_ENUM_FILE)) == 0) options |= VLIBC_ENUM_DIR | VLIBC_ENUM_FILE;

    while (const dirent *pEntry = readdir(dir.get())) {
        const char *szName = pEntry->d_name;
        if (std::strcmp(szName, ".") == 0 || std::strcmp(szName, "..") == 0) continue;
        // The entry's own status, links followed; unreadable entries are skipped.
        struct stat st;
        // Flag 0 follows links, so a link to a directory is listed as a directory and a broken
        // link is skipped.
        if (fstatat(dirfd(dir.get()), szName, &st, 0) != 0) continue;
        const bool blWanted = (S_ISDIR(st.st_mode) && (options & VLIBC_ENUM_DIR)) ||
                              (S_ISREG(st.st_mode) && (options & VLIBC_ENUM_FILE));
        if (!blWanted) continue;
        // The whole options value is passed on, and names starting with # or ; never match a
        // pattern there.
        if (szPattern != nullptr && VLIBCFileLineMatch(szName, szPattern, options) != 1) continue;
        VLIBCSzListPush(ppList, szName);  // a name that cannot be stored is dropped
    }
    // The count includes items that were in the list before the call.
    return (*ppList)->nItem;
}
