#include "internal/file/fixed_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "vlibc/raii.h"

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
    UniqueFd fd(::open(szPath, openFlags));
    if (!fd) return -1;
    // On every failure the owner closes the file; errno is kept.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        errno = EEXIST;
        return -1;
    }
    if (!(flags & O_NONBLOCK) && ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return -1;
    return fd.release();
}

bool OwnDirsDownTo(const char *szTop, const char *szPath)
{
    const std::string_view top(szTop);
    const std::string_view path(szPath);
    if (top.empty() || path.size() <= top.size() + 1 || !path.starts_with(top) || path[top.size()] != '/') {
        errno = EINVAL;
        return false;
    }
    const size_t last = path.find_last_of('/');
    for (size_t end = top.size(); end != std::string_view::npos && end <= last; end = path.find('/', end + 1)) {
        const std::string dir(path.substr(0, end));
        struct stat st;
        if (::lstat(dir.c_str(), &st) != 0) return false;
        if (S_ISLNK(st.st_mode)) {
            errno = ELOOP;
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        if (st.st_uid != ::geteuid()) {
            errno = EPERM;
            return false;
        }
    }
    return true;
}

}  // namespace vlibc::internal
