/*
 * Opens a path for reading as a stdio stream only after fstat shows a regular file. O_NONBLOCK
 * keeps a FIFO from blocking the open and is cleared before fdopen.
 */
#include "internal/file/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vlibc::internal {

UniqueFile OpenRegularForRead(const char *szPath)
{
    UniqueFd fd(::open(szPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return nullptr;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return nullptr;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return nullptr;
    UniqueFile file(::fdopen(fd.get(), "re"));
    // The stream now owns the descriptor; on failure fd still closes it.
    if (file) fd.release();
    return file;
}

}  // namespace vlibc::internal
