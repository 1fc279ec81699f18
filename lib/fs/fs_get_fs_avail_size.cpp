/*
 * Returns the bytes available to unprivileged users on the file system holding szPath, or 0 on any
 * error.
 */
#include <sys/statfs.h>
#include <syslog.h>

#include "kavo/fs.h"

uint64_t FSGetFsAvailSize(const char *szPath)
{
    if (szPath == nullptr) {
        syslog(LOG_ERR, "%s(%d)bad parameter", __func__, __LINE__);
        return 0;
    }
    struct statfs st;
    if (::statfs(szPath, &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
}
