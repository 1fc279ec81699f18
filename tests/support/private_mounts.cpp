/*
 * Sets up mounts for tests inside a mount namespace of the process's own.
 * EnterPrivateMountNamespace must run first, so the tmpfs and bind mounts made by the other
 * functions stay out of the host. MountPrivateTmp opens each kept path below /tmp before hiding
 * /tmp under a tmpfs. It then recreates an empty entry of the same type at each name and binds the
 * still-open original over it through /proc/self/fd.
 */
#include "support/private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace {

[[noreturn]] void Fail(const std::string &what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

void EnterPrivateMountNamespace()
{
    static bool entered = false;
    // The static flag makes later calls no-ops, so the process never unshares into yet another
    // namespace.
    if (entered) return;
    if (::unshare(CLONE_NEWNS) != 0) Fail("unshare(CLONE_NEWNS)");
    // Without making every mount recursively private, mounts made here could propagate to the
    // host's namespace through shared peers.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Fail("making / private");
    entered = true;
}

void MountTmpfs(const std::string &dir, const std::string &options)
{
    unsigned long flags = 0;
    std::string data = options;
    // A leading "ro" becomes MS_RDONLY and is dropped from the data string, e.g. "ro,size=1m"
    // gives MS_RDONLY with data "size=1m", and plain "ro" gives no data at all.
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

void MountPrivateTmp(const std::string &options, const std::vector<std::string> &keep)
{
    // Held open across the mount, so that they can be bound back afterwards.
    struct Held {
        std::string path;
        int fd;
    };
    std::vector<Held> held;
    const auto closeAll = [&held] {
        for (const Held &h : held) ::close(h.fd);
    };
    std::vector<std::string> paths = keep;
    // The working directory is always among the kept paths.
    paths.push_back(std::filesystem::current_path().string());
    try {
        for (const std::string &path : paths) {
            // weakly_canonical resolves symlinks, so a path that reaches /tmp through a link is
            // still kept. Paths outside /tmp are skipped.
            const std::string absolute = std::filesystem::weakly_canonical(path).string();
            if (!absolute.starts_with("/tmp/")) continue;
            // O_PATH holds a handle to the entry without opening it for reading, for files and
            // directories alike.
            const int fd = ::open(absolute.c_str(), O_PATH | O_CLOEXEC);
            if (fd < 0) Fail("opening " + absolute);
            held.push_back({absolute, fd});
        }
        MountTmpfs("/tmp", options);
        for (const Held &h : held) {
            struct stat st;
            if (::fstat(h.fd, &st) != 0) Fail("examining " + h.path);
            // Parent directories are created because the new tmpfs starts empty.
            std::filesystem::create_directories(std::filesystem::path(h.path).parent_path());
            if (S_ISDIR(st.st_mode)) {
                std::filesystem::create_directories(h.path);
            } else {
                const int placeholder = ::open(h.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (placeholder < 0) Fail("creating " + h.path);
                ::close(placeholder);
            }
            // Binding the /proc/self/fd link mounts the original entry, now hidden under the
            // tmpfs, back at its own path.
            BindMount("/proc/self/fd/" + std::to_string(h.fd), h.path);
        }
    } catch (...) {
        closeAll();
        throw;
    }
    // The descriptors are not needed once the binds exist, so they are closed on success as on
    // failure.
    closeAll();
}
