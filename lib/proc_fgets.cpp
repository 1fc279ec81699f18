/*
 * Reads one line with fgets, retrying up to three times when a signal interrupts it, and leaves
 * errno as the caller had it.
 */
#include <cerrno>
#include <cstdio>

#include "vlibc/error.h"
#include "vlibc/proc.h"

char *VLIBCProcFgets(char *szBuf, int cbBuf, FILE *pStream)
{
    if (cbBuf <= 0 || pStream == nullptr || szBuf == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    const int savedErrno = errno;
    char *szLine = nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Cleared so that an EINTR left from earlier cannot trigger a retry.
        errno = 0;
        szLine = std::fgets(szBuf, cbBuf, pStream);
        if (szLine != nullptr || errno != EINTR) break;
    }
    errno = savedErrno;
    return szLine;
}
