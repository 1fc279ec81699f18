/*
 * Writes once with write(2), retrying at most three times on EINTR, and gives the caller back its
 * own errno afterwards.
 */
#include <unistd.h>

#include <cerrno>

#include "vlibc/error.h"
#include "vlibc/proc.h"

ssize_t VLIBCProcWrite(int fd, const void *pData, size_t cbData)
{
    if (pData == nullptr || cbData == 0 || fd < 0) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const int savedErrno = errno;
    ssize_t cbWritten = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        cbWritten = write(fd, pData, cbData);
        // A short count is returned as it is; the rest is not written here.
        if (cbWritten >= 0 || errno != EINTR) break;
    }
    errno = savedErrno;
    return cbWritten;
}
