/*
 * Gives every fuzz target one private scratch directory per process, made by mkdtemp on first use
 * and removed at exit, plus helpers that make subdirectories and write files inside it.
 * ScratchPath and ScratchSubdir both go through ScratchDir, so whichever is called first creates
 * the directory and registers its removal. Every failure prints perror and aborts instead of
 * returning, so callers never check results. Split cuts an input into a bounded number of parts,
 * and QuietConsole hides /dev/console for code that logs to it.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzz {

namespace {

std::string MakeScratch()
{
    const char *szBase = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp rewrites the trailing XXXXXX in place, which is why
    // the pattern string's own buffer is passed.
    std::string pattern = std::string(szBase != nullptr && szBase[0] != '\0' ? szBase : "/tmp") + "/fuzz.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

// Removed at exit, also after a crash report (libFuzzer leaves through exit()).
void RemoveScratch()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal at exit from throwing.
    std::filesystem::remove_all(ScratchDir(), ec);
}

}  // namespace

const std::string &ScratchDir()
{
    // Function-local statics run once: the directory exists before RemoveScratch is registered,
    // and the handler's own call to ScratchDir returns the existing path.
    static const std::string dir = MakeScratch();
    static const bool registered = std::atexit(RemoveScratch) == 0;
    (void)registered;
    return dir;
}

std::string ScratchPath(std::string_view name) { return ScratchDir() + "/" + std::string(name); }

std::string ScratchSubdir(std::string_view name)
{
    std::string path = ScratchPath(name);
    // EEXIST is accepted so a target may ask for the same subdirectory on every input.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

void WriteFile(const std::string &path, std::string_view bytes)
{
    // O_TRUNC replaces earlier contents, O_NOFOLLOW refuses a symlink at the final component, and
    // 0600 applies only to newly created files.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A zero-byte write counts as failure, so the loop cannot spin without making progress.
        if (n <= 0) {
            std::perror(path.c_str());
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

void QuietConsole()
{
    // The mounts are made private before the bind, so /dev/null over /dev/console stays inside the
    // new namespace and is not propagated back to the host.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("/dev/null", "/dev/console", nullptr, MS_BIND, nullptr) != 0) {
        std::perror("cannot put /dev/null over /dev/console in a private mount namespace");
        std::abort();
    }
}

std::vector<std::string_view> Split(std::string_view input, char separator, size_t nMax)
{
    std::vector<std::string_view> parts;
    // Stops one short of nMax so the last part keeps the rest: Split("a\x01b\x01c", '\x01', 2)
    // gives "a" and "b\x01c"; nMax 0 or 1 gives the whole input.
    while (parts.size() + 1 < nMax) {
        const size_t at = input.find(separator);
        if (at == std::string_view::npos) break;
        parts.push_back(input.substr(0, at));
        input.remove_prefix(at + 1);
    }
    parts.push_back(input);
    return parts;
}

}  // namespace fuzz
