#include <fcntl.h>
#include <sys/stat.h>

#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/raii.h"

int VLIBCFileTouch(const char *szPath)
{
    if (szPath == nullptr) {
        VLIBC_LOG_ERR("Bad parameters");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // An existing file keeps its contents and times.
    if (VLIBCFileExist(szPath)) return 0;

    // No truncation: a file that appears meanwhile keeps its contents. Non-blocking
    // so that a FIFO at the path cannot hang the caller; only a regular file counts.
    // A link is never followed: touching through a dangling one would create
    // whatever file it names.
    vlibc::UniqueFd fd(open(szPath, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd) errno = EEXIST;
        VLIBC_LOG_ERR("file exist: %s, errno=%m", szPath);
        return -1;
    }
    return 0;
}
