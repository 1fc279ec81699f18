/*
 * Removes a fixed entry (any non-directory, or an empty directory) and opens a regular file with
 * one name without following a link.
 */
#include "internal/fixed_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vlibc::internal {

bool RemoveFixedEntry(const char *szPath)
{
    if (::unlink(szPath) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    // A directory: only an empty one goes; what someone keeps in it is not
    // root's to delete.
    return ::rmdir(szPath) == 0 || errno == ENOENT;
}

int OpenFixedRegular(const char *szPath, int flags)
{
    const int openFlags = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = ::open(szPath, openFlags);
    if (fd < 0) return -1;
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
    } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        err = EEXIST;
    } else if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        err = errno;
    }
    // The first failure's errno is saved before close, which may change errno, and restored
    // afterwards.
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace vlibc::internal
