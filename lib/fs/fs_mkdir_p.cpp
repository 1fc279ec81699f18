/*
 * Creates a directory path component by component, optionally replacing non-directories in the
 * way. An explicit mode is applied exactly, and each directory made is chowned when a uid or gid
 * is given. KAVOFSMkdirP walks a writable copy of the path, cutting it at each slash and passing
 * the prefix to MakeOne. pszStop reports where the walk stopped.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "internal/error/bad_argument.h"
#include "kavo/fs.h"
#include "vlibc/error.h"
#include "vlibc/raii.h"

namespace {

struct MkdirOptions {
    bool blReplace;
    mode_t mode;
    bool blChown;
    uid_t uid;
    gid_t gid;
};

// Makes sure szDir is a directory. blLast tells whether it is the path's
// final component, which decides the code when something else is in the way.
int MakeOne(const char *szDir, bool blLast, const MkdirOptions &opt)
{
    struct stat st;
    if (stat(szDir, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        if (!opt.blReplace) {
            // Without replacement, a non-directory at the last component reports EEXIST and one
            // earlier reports ENOTDIR.
            errno = blLast ? EEXIST : ENOTDIR;
            VLIBC_ERR_SET(blLast ? ERR_NOT_DIRECTORY : ERR_PATH_COMPONENT);
            return -1;
        }
        // With blReplace, the file in the way is unlinked before the mkdir below.
        if (unlink(szDir) != 0) {
            VLIBC_ERR_SET(ERR_MKDIR);
            return -1;
        }
    }
    if (mkdir(szDir, opt.mode) != 0) {
        const int err = errno;
        // Made by someone else in the meantime.
        if (err == EEXIST && stat(szDir, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        errno = err;
        VLIBC_ERR_SET(ERR_MKDIR);
        return -1;
    }
    // Only directories made here are chowned; existing ones and ones made concurrently keep their
    // owner.
    if (opt.blChown && chown(szDir, opt.uid, opt.gid) != 0) {
        VLIBC_ERR_SET(ERR_MKDIR);
        return -1;
    }
    return 0;
}

}  // namespace

int KAVOFSMkdirP(const char *szPath, const char **pszStop, int blReplace, uid_t uid, gid_t gid, mode_t mode)
{
    VLIBC_REQUIRE_ARG(szPath != nullptr, "((void *)0) != szPath", -1);
    VLIBC_REQUIRE_ARG(*szPath != '\0', "0 != *szPath", -1);
    const size_t cchPath = std::strlen(szPath);
    std::unique_ptr<char[]> szWalk(new (std::nothrow) char[cchPath + 1]);
    if (!szWalk) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    std::memcpy(szWalk.get(), szPath, cchPath + 1);

    constexpr mode_t kDefaultMode = static_cast<mode_t>(-1);
    const uid_t kAnyUid = static_cast<uid_t>(-1);
    const gid_t kAnyGid = static_cast<gid_t>(-1);
    MkdirOptions opt{};
    opt.blReplace = blReplace != 0;
    opt.mode = mode == kDefaultMode ? 0777 : mode;
    // Passing -1 for both ids skips chown; giving only one fills the other with the effective id.
    opt.blChown = uid != kAnyUid || gid != kAnyGid;
    opt.uid = uid == kAnyUid ? geteuid() : uid;
    opt.gid = gid == kAnyGid ? getegid() : gid;

    // An explicit mode is applied as given: the creation mask is cleared for the call.
    const bool blOwnMask = mode != kDefaultMode;
    const mode_t oldMask = blOwnMask ? umask(0) : 0;
    vlibc::ScopeGuard restoreMask([&] {
        if (blOwnMask) umask(oldMask);
    });

    int rc = 0;
    // A leading slash is skipped so the first prefix is "/a" rather than an empty string.
    size_t pos = szWalk[0] == '/' ? 1 : 0;
    size_t end = pos;
    while (pos < cchPath) {
        end = pos;
        while (end < cchPath && szWalk[end] != '/') ++end;
        size_t rest = end;
        while (rest < cchPath && szWalk[rest] == '/') ++rest;
        // Trailing slashes still count toward the last component: in "a/b//", "b" is last.
        const bool blLast = rest == cchPath;

        szWalk[end] = '\0';
        rc = MakeOne(szWalk.get(), blLast, opt);
        // The cut byte is restored from szPath, which holds the same text.
        szWalk[end] = szPath[end];
        // A trailing "/" ends the walk.
        if (rc < 0 || end + 1 >= cchPath) break;
        pos = end + 1;
    }
    if (pszStop != nullptr) *pszStop = szPath + end;
    return rc;
}
