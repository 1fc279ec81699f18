#include "internal/file/dir_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "vlibc/raii.h"

namespace vlibc::internal {

bool SyncParentDir(const char *szPath)
{
    const std::string_view path(szPath);
    const size_t slash = path.find_last_of('/');
    // Made in one piece: GCC 12 at -O3 warns (-Wrestrict) on a literal assigned over a std::string.
    const std::string dir(slash == std::string_view::npos ? std::string_view(".")
                          : slash == 0                    ? std::string_view("/")
                                                          : path.substr(0, slash));
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

}  // namespace vlibc::internal
