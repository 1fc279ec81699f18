/*
 * Reaches a name inside a directory one component at a time with O_PATH, O_NOFOLLOW and
 * O_DIRECTORY, so a linked component fails instead of leading elsewhere. NameBeneath then keeps
 * the last opened directory open and builds a /proc/PID/fd path through it, so later uses of the
 * path do not walk the components again.
 */
#include "internal/file/name_beneath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace vlibc::internal {

int OpenParentBeneath(int dirFd, std::string_view name, vlibc::UniqueFd &parent, std::string &last)
{
    // For "a/b/c" this gives last "c" and lastSlash 3, and the loop opens "a" and then "b".
    const size_t lastSlash = name.rfind('/');
    last = std::string(name.substr(lastSlash == std::string_view::npos ? 0 : lastSlash + 1));
    if (lastSlash == std::string_view::npos) return 0;
    int at = dirFd;
    for (size_t start = 0; start < lastSlash;) {
        const size_t slash = name.find('/', start);
        const std::string component(name.substr(start, slash - start));
        start = slash + 1;
        if (component.empty() || component == ".") continue;
        // O_PATH with O_NOFOLLOW opens a link itself, which O_DIRECTORY refuses.
        vlibc::UniqueFd next(::openat(at, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return errno;
        // Each newly opened directory replaces the previous one in parent, closing it, and becomes
        // the base for the next openat.
        parent = std::move(next);
        at = parent.get();
    }
    return 0;
}

int NameBeneath::resolve(const char *szDir, std::string_view name)
{
    parent_.reset();
    if (name.find('/') == std::string_view::npos) {
        path_ = std::string(szDir) + "/" + std::string(name);
        return 0;
    }
    vlibc::UniqueFd dir(::open(szDir, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return errno;
    std::string last;
    if (const int err = OpenParentBeneath(dir.get(), name, parent_, last)) return err;
    // A name of only empty and "." components on the way stays in szDir itself.
    const int at = parent_ ? parent_.get() : dir.get();
    path_ = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(at) + "/" + last;
    // The directory must stay open, because path_ names its descriptor number.
    if (!parent_) parent_ = std::move(dir);
    return 0;
}

}  // namespace vlibc::internal
