#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "vlibc/error.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

int VLIBCProcSetOomScore(int score)
{
    if (score < -1000 || score > 1000) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vlibc::UniqueFd fd(open(VLIBC_OOM_SCORE_ADJ_PATH, O_WRONLY | O_CLOEXEC));
    if (!fd) {
        VLIBC_ERR_SET(ERR_OPEN);
        return -1;
    }
    // Written in one go so that the kernel's answer to the value is seen here.
    char szText[16];
    const int cb = std::snprintf(szText, sizeof szText, "%d\n", score);
    if (write(fd.get(), szText, cb) != cb) {
        VLIBC_ERR_SET(ERR_WRITE);
        return -1;
    }
    return 0;
}
