// A benchmark's scratch place: a mount namespace of its own with a fresh
// tmpfs over "/tmp", so its files never touch the machine's and vanish with
// the process, and the directory root made in it.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

// beforeTmpfs runs in the new namespace before the tmpfs covers "/tmp" (to
// bind something from a build directory that may lie under "/tmp"). False,
// with the reason on stderr under the benchmark's name, when a step fails.
inline bool PrivateTmp(const char *szBench, const char *szRoot, const std::function<bool()> &beforeTmpfs = {})
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        (beforeTmpfs && !beforeTmpfs()) || mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) != 0) {
        std::perror((std::string(szBench) + ": private namespace (needs root)").c_str());
        return false;
    }
    return mkdir(szRoot, 0755) == 0;
}
