/*
 * Helpers that claim a fixed name in a shared directory for root. They move another user's entry
 * aside under a unique name, remove root's own entry, open a regular file there without following
 * links, and check that every directory on the way is root's own. MoveAsideForeignEntry and
 * FreeFixedName build on MoveEntryAsideAt. Failures are reported as false or -1 with errno set.
 */
#include "internal/file/fixed_path.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "vlibc/error.h"
#include "vlibc/raii.h"

namespace vlibc::internal {

bool RemoveFixedEntry(const char *szPath)
{
    if (::unlink(szPath) == 0 || errno == ENOENT) return true;
    // unlink on a directory fails with EISDIR on Linux and with EPERM elsewhere in POSIX; any
    // other error stops here.
    if (errno != EISDIR && errno != EPERM) return false;
    // A directory: only an empty one goes; what someone keeps in it is not
    // root's to delete.
    return ::rmdir(szPath) == 0 || errno == ENOENT;
}

bool MoveEntryAsideAt(int dirFd, const char *szName, uid_t owner, bool *pblMoved)
{
    // *pblMoved is cleared first, so it reads false on every early return.
    if (pblMoved != nullptr) *pblMoved = false;
    // A few random names: one someone already took is never replaced.
    constexpr int kAsideTries = 8;
    for (int attempt = 0; attempt < kAsideTries; ++attempt) {
        std::uint32_t random = 0;
        if (::getrandom(&random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) return false;
        char szAside[4096];
        // For example, szName "lock", owner 1000 and random 0x1a2b give
        // "lock.moved-aside.uid1000.00001a2b".
        const int len = std::snprintf(szAside, sizeof(szAside), "%s.moved-aside.uid%u.%08x", szName,
                                      static_cast<unsigned>(owner), static_cast<unsigned>(random));
        if (len < 0 || static_cast<size_t>(len) >= sizeof(szAside)) {
            errno = ENAMETOOLONG;
            return false;
        }
        // RENAME_NOREPLACE fails with EEXIST when the aside name is taken, so an existing entry is
        // never overwritten. The loop then tries a new random name, and after 8 collisions it
        // gives up with EEXIST.
        if (::renameat2(dirFd, szName, dirFd, szAside, RENAME_NOREPLACE) == 0) {
            VLIBC_LOG_ERR("%s belongs to uid %u, moved aside to %s", szName, static_cast<unsigned>(owner), szAside);
            if (pblMoved != nullptr) *pblMoved = true;
            return true;
        }
        if (errno == ENOENT) return true;  // gone meanwhile
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool MoveAsideForeignEntry(const char *szPath, bool *pblMoved)
{
    if (pblMoved != nullptr) *pblMoved = false;
    struct stat st;
    // Nothing at the name counts as success, since nothing foreign is there.
    if (::lstat(szPath, &st) != 0) return errno == ENOENT;
    if (st.st_uid == ::geteuid()) return true;
    return MoveEntryAsideAt(AT_FDCWD, szPath, st.st_uid, pblMoved);
}

bool FreeFixedName(const char *szPath)
{
    bool blMoved = false;
    if (!MoveAsideForeignEntry(szPath, &blMoved)) return false;
    // Root's own entry (or what appeared after the move) is judged again.
    struct stat st;
    // The second lstat catches an entry that another user put at the name after the move; that one
    // is refused with EEXIST rather than removed.
    if (::lstat(szPath, &st) != 0) return errno == ENOENT;
    if (st.st_uid != ::geteuid()) {
        errno = EEXIST;
        return false;
    }
    return RemoveFixedEntry(szPath);
}

int OpenFixedRegular(const char *szPath, int flags)
{
    // Stripping the create flags means the file is never made or truncated. With O_NOFOLLOW, a
    // link as the last component fails with ELOOP, and O_NONBLOCK keeps a FIFO from blocking the
    // open.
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
    // A link count other than 1 means the same file also has another name, and it is refused with
    // EEXIST.
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        errno = EEXIST;
        return -1;
    }
    // Blocking is restored unless the caller asked for O_NONBLOCK.
    if (!(flags & O_NONBLOCK) && ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return -1;
    return fd.release();
}

bool OwnDirsDownTo(const char *szTop, const char *szPath)
{
    const std::string_view top(szTop);
    const std::string_view path(szPath);
    // With top "/var", the path "/var/x/f" passes, while "/varx/f" fails because path[4] is not
    // '/', and "/var/" fails on length.
    if (top.empty() || path.size() <= top.size() + 1 || !path.starts_with(top) || path[top.size()] != '/') {
        errno = EINVAL;
        return false;
    }
    const size_t last = path.find_last_of('/');
    // Each prefix ending just before a '/' is checked, top included. For top "/var" and
    // "/var/a/b/f" the loop checks "/var", "/var/a" and "/var/a/b", then stops when find returns
    // npos.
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
