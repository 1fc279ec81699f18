// Verifying a directory against its checksum manifest, against running the
// checksum tool alone on the same files: one directory of many small files
// and one of a single large file. The verifier's own work (manifest parsing,
// the reference file, four sampled bytes per file) should cost little beside
// the tool: the goal is a ratio of at most 1.2. The tool run through the
// library's pipe runner is timed too, to tell the runner's share from the
// verifier's.
//
// Wall time: the tool runs in child processes. Each round times the verifier
// and the tool alone (and the tool through the runner) one after the other,
// the order alternating; the verdict is the median of the rounds' ratios.
// The files live on a tmpfs in a private mount namespace, where the built
// stand-in of the appliance's tool is "/usr/bin/cksum" (so this needs root).
//
//     checksum_bench [SMALL_FILES [LARGE_MIB [ROUNDS]]]   (default 200 200 5)
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kavo/system.h"
#include "private_tmp.h"
#include "ratio_reporter.h"
#include "vlibc/proc.h"

extern char **environ;

namespace {

constexpr double kGoal = 1.2;
constexpr const char *kRoot = "/tmp/checksum-bench";

// The stand-in is bound before the tmpfs covers "/tmp": a build directory
// under "/tmp" would be hidden by it.
bool Setup()
{
    return PrivateTmp("checksum_bench", kRoot,
                      [] { return mount(PLATFORM_CKSUM_STANDIN, KAVO_CKSUM_PATH, nullptr, MS_BIND, nullptr) == 0; });
}

bool WriteFile(const std::string &path, size_t size, std::mt19937 &rng)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<char> chunk(std::min<size_t>(size, 1 << 20));
    size_t done = 0;
    while (done < size) {
        for (auto &c : chunk) c = static_cast<char>(rng());
        const size_t n = std::min(chunk.size(), size - done);
        if (write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) break;
        done += n;
    }
    return close(fd) == 0 && done == size;
}

// A directory with its files and a manifest written by the library.
struct Fixture {
    std::string dir;
    std::vector<std::string> names;
};

bool MakeFixture(Fixture &f, const std::string &dir, size_t count, size_t minSize, size_t maxSize)
{
    std::mt19937 rng(42);
    f.dir = dir;
    if (mkdir(dir.c_str(), 0755) != 0) return false;
    std::uniform_int_distribution<size_t> sizes(minSize, maxSize);
    for (size_t i = 0; i < count; ++i) {
        f.names.push_back("file" + std::to_string(i));
        if (!WriteFile(dir + "/" + f.names.back(), sizes(rng), rng)) return false;
    }
    std::vector<const char *> rgszNames;
    for (const auto &name : f.names) rgszNames.push_back(name.c_str());
    return KAVOChecksumManifestWrite(dir.c_str(), rgszNames.data(), static_cast<int>(rgszNames.size()), 1, nullptr) ==
           0;
}

// The tool alone: "cksum -o 3 FILE" for each file, its output read through a
// pipe, as a verifier must at least do.
bool ToolAlone(const Fixture &f)
{
    for (const auto &name : f.names) {
        std::string path = f.dir + "/" + name;
        char *const argv[] = {const_cast<char *>(KAVO_CKSUM_PATH), const_cast<char *>("-o"), const_cast<char *>("3"),
                              path.data(), nullptr};
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        pid_t pid;
        const int rc = posix_spawn(&pid, KAVO_CKSUM_PATH, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char buf[512];
        while (read(fds[0], buf, sizeof(buf)) > 0) {
        }
        close(fds[0]);
        int status = -1;
        if (rc != 0 || waitpid(pid, &status, 0) != pid || status != 0) return false;
    }
    return true;
}

// The same through the library's pipe runner, which the verifier must use:
// what is left of the ratio beyond this is the verifier's own work.
bool ToolThroughRunner(const Fixture &f)
{
    for (const auto &name : f.names) {
        const std::string path = f.dir + "/" + name;
        std::FILE *tool = VLIBCPopen(KAVO_CKSUM_PATH, "re", "-o", "3", path.c_str(), nullptr);
        if (tool == nullptr) return false;
        char buf[512];
        while (std::fread(buf, 1, sizeof(buf), tool) > 0) {
        }
        if (VLIBCPclose(tool) != 0) return false;
    }
    return true;
}

// Wall time of one run in seconds; nothing when it failed.
std::optional<double> Timed(const std::function<bool()> &run)
{
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Compare(const std::string &label, const Fixture &f, int rounds)
{
    const auto verify = [&] { return Timed([&] { return KAVOChecksumVerify(f.dir.c_str()) == 0; }); };
    const auto tool = [&] { return Timed([&] { return ToolAlone(f); }); };
    const auto runner = [&] { return Timed([&] { return ToolThroughRunner(f); }); };
    std::printf("%s\n", label.c_str());
    const auto againstTool = paired::RunRounds(rounds, tool, verify, [](int i, const paired::Round &r) {
        std::printf("  round %d: cksum alone %.3f s, verify %.3f s\n", i + 1, r.baseline, r.subject);
    });
    const auto againstRunner = paired::RunRounds(rounds, runner, verify, [](int i, const paired::Round &r) {
        std::printf("  round %d: cksum through VLIBCPopen %.3f s, verify %.3f s\n", i + 1, r.baseline, r.subject);
    });
    if (!againstTool || !againstRunner) {
        std::fprintf(stderr, "checksum_bench: %s: a run failed\n", label.c_str());
        return false;
    }
    paired::PrintVerdict("  verify / cksum alone", paired::RatioSpread(*againstTool), kGoal);
    paired::PrintVerdict("  verify / cksum through VLIBCPopen", paired::RatioSpread(*againstRunner), 0);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const size_t smallFiles = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const size_t largeMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (smallFiles == 0 || largeMiB == 0 || rounds < 1) {
        std::fprintf(stderr, "usage: checksum_bench [SMALL_FILES [LARGE_MIB [ROUNDS]]]\n");
        return 2;
    }
    if (!Setup()) return 1;
    Fixture small, large;
    if (!MakeFixture(small, std::string(kRoot) + "/small", smallFiles, 1, 16 * 1024) ||
        !MakeFixture(large, std::string(kRoot) + "/large", 1, largeMiB << 20, largeMiB << 20)) {
        std::fprintf(stderr, "checksum_bench: cannot build the directories\n");
        return 1;
    }
    const std::string smallLabel = std::to_string(smallFiles) + " small files";
    const std::string largeLabel = "one " + std::to_string(largeMiB) + " MiB file";
    const bool ok = Compare(smallLabel, small, rounds) && Compare(largeLabel, large, rounds);
    return ok ? 0 : 1;
}
