#include "internal/file/dir_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "vlibc/raii.h"

namespace vlibc::internal {

bool SyncParentDir(const char *szPath)
{
    const std::string path(szPath);
    const size_t slash = path.find_last_of('/');
    std::string dir;
    if (slash == std::string::npos) {
        dir = ".";
    } else {
        dir = path.substr(0, slash);
        if (dir.empty()) dir = "/";
    }
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

}  // namespace vlibc::internal
