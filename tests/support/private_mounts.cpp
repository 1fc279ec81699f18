#include "support/private_mounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void Fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

void EnterPrivateMountNamespace()
{
    static bool entered = false;
    if (entered) return;
    if (::unshare(CLONE_NEWNS) != 0) Fail("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Fail("making / private");
    entered = true;
}

void MountTmpfs(const std::string &dir, const std::string &options)
{
    unsigned long flags = 0;
    std::string data = options;
    if (options == "ro" || options.starts_with("ro,")) {
        flags |= MS_RDONLY;
        data = options.size() > 2 ? options.substr(3) : "";
    }
    if (::mount("tmpfs", dir.c_str(), "tmpfs", flags, data.empty() ? nullptr : data.c_str()) != 0) {
        Fail("mounting a tmpfs at " + dir);
    }
}

void BindMount(const std::string &source, const std::string &target)
{
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        Fail("binding " + source + " to " + target);
    }
}
