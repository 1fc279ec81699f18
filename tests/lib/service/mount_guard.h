// A tmpfs mounted for one test (the test program runs in its own mount
// namespace), unmounted when the test ends.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

namespace servicetest {

class TmpfsMount {
public:
    // Creates the directory when it is missing.
    TmpfsMount(const std::string &dir, const std::string &options) : dir_(dir)
    {
        mkdir(dir.c_str(), 0755);
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            throw std::runtime_error("cannot mount tmpfs on " + dir);
        }
    }
    ~TmpfsMount() { umount2(dir_.c_str(), MNT_DETACH); }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    const std::string &path() const { return dir_; }

    void MakeReadOnly() const
    {
        if (mount("none", dir_.c_str(), "none", MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            throw std::runtime_error("cannot remount " + dir_ + " read-only");
        }
    }

private:
    std::string dir_;
};

}  // namespace servicetest
