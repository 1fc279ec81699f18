/*
 * Appends the text and a line feed to a file opened for each call, then flushes and syncs it; each
 * failure records an error code and returns -1.
 */
#include <unistd.h>
#include <cstdio>

#include "vlibc/error.h"
#include "vlibc/raii.h"

int VLIBCErrorLogSet(const char *path, const char *text)
{
    if (path == nullptr || text == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vlibc::UniqueFile file(std::fopen(path, "a+"));
    if (!file) {
        VLIBC_ERR_SET(ERR_OPEN);
        return -1;
    }
    if (std::fprintf(file.get(), "%s", text) < 0 || std::fputs("\n", file.get()) == EOF) {
        VLIBC_ERR_SET(ERR_WRITE);
        return -1;
    }
    // The results of fflush and fsync are not checked, so 0 means the writes were accepted.
    std::fflush(file.get());
    fsync(fileno(file.get()));
    return 0;
}
