// Entering a directory the updater runs or installs from.
#include "common/updater_dir_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vlibc/error.h"
#include "vlibc/raii.h"

namespace {

// Why no user but root is sure to be kept out of the directory; nullptr when
// it is root's and closed to others. blParent: a directory above the one
// entered, which may be open to all when sticky.
const char *Untrusted(const struct stat &st, bool blParent)
{
    if (st.st_uid != 0) return "not owned by root";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(blParent && (st.st_mode & S_ISVTX) != 0)) {
        return "writable by group or others";
    }
    return nullptr;
}

vlibc::UniqueFd Refuse(const char *szDir, const std::string &at, const struct stat &st, const char *szWhy)
{
    VLIBC_LOG_ERR("refuse directory %s: %s is %s (owner %u, mode %04o)", szDir, at.c_str(), szWhy,
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
    return {};
}

vlibc::UniqueFd FailToOpen(int err)
{
    VLIBC_LOG_ERR("fail to chdir, errno = %d, %s", err, std::strerror(err));
    return {};
}

// The directory, opened when it is one that no user but root can change;
// otherwise nothing (logged).
vlibc::UniqueFd OpenTrusted(const char *szDir)
{
    char szReal[PATH_MAX];
    if (szDir == nullptr || realpath(szDir, szReal) == nullptr) return FailToOpen(szDir ? errno : EINVAL);

    vlibc::UniqueFd fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return FailToOpen(errno);
    std::string at = "/";
    const char *szRest = szReal;
    for (;;) {
        while (*szRest == '/') ++szRest;
        struct stat st;
        if (fstat(fd.get(), &st) != 0) return FailToOpen(errno);
        if (const char *szWhy = Untrusted(st, *szRest != '\0')) return Refuse(szDir, at, st, szWhy);
        if (*szRest == '\0') break;
        const char *szEnd = std::strchr(szRest, '/');
        const std::string name(szRest, szEnd ? static_cast<std::size_t>(szEnd - szRest) : std::strlen(szRest));
        szRest += name.size();
        // A component that became a link after the path was resolved is not followed.
        vlibc::UniqueFd next(openat(fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return FailToOpen(errno);
        fd = std::move(next);
        if (at.back() != '/') at += '/';
        at += name;
    }
    return fd;
}

}  // namespace

bool UPDTEnterTrustedDirectory(const char *szDir)
{
    const vlibc::UniqueFd fd = OpenTrusted(szDir);
    if (!fd) return false;
    if (fchdir(fd.get()) != 0) {
        FailToOpen(errno);
        return false;
    }
    return true;
}

bool UPDTIsTrustedDirectory(const char *szDir) { return static_cast<bool>(OpenTrusted(szDir)); }
