#include "internal/file/name_beneath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vlibc::internal {

int NameBeneath::resolve(const char *szDir, std::string_view name)
{
    parent_.reset();
    const size_t lastSlash = name.rfind('/');
    if (lastSlash == std::string_view::npos) {
        path_ = std::string(szDir) + "/" + std::string(name);
        return 0;
    }
    vlibc::UniqueFd dir(::open(szDir, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return errno;
    for (size_t start = 0; start < lastSlash;) {
        const size_t slash = name.find('/', start);
        const std::string component(name.substr(start, slash - start));
        start = slash + 1;
        if (component.empty() || component == ".") continue;
        // O_PATH with O_NOFOLLOW opens a link itself, which O_DIRECTORY refuses.
        vlibc::UniqueFd next(::openat(dir.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return errno;
        dir = std::move(next);
    }
    path_ = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(dir.get()) + "/" +
            std::string(name.substr(lastSlash + 1));
    parent_ = std::move(dir);
    return 0;
}

}  // namespace vlibc::internal
