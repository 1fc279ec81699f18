// Decompressing the root-file-system archive onto the volume, against running
// "xz -cd" on the same archive alone with its output in a file. The stage
// writes a progress record once a second while xz runs; it must cost next to
// nothing beside xz (goal: at most 1.03 times plus 20 ms) and go on within
// 20 ms of xz's exit rather than sleeping out its second.
//
// Wall time, best of the rounds, the two runs alternating. The moment xz
// exits is taken by a second thread that finds the xz the stage started and waits
// on a process descriptor of it. Everything lives on a tmpfs over "/tmp" in a
// private mount namespace, so the progress file is the bench's own (needs root).
//
//     payload_bench [MIB [ROUNDS]]   (default 200 3)
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "run/updater_payload.h"
#include "synthetic_rootfs.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalRatio = 1.03;
constexpr double kGoalSlackMs = 20;
constexpr double kGoalWakeMs = 20;
constexpr const char *kRoot = "/tmp/payload-bench";
constexpr const char *kXz = "/usr/bin/xz";

bool Setup()
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) != 0) {
        std::perror("payload_bench: private namespace (needs root)");
        return false;
    }
    return mkdir(kRoot, 0755) == 0;
}

// Runs argv with its standard output in a new file at outPath and waits. True on exit status 0.
// The program gets a session of its own, as the stage's xz does: with the
// scheduler's automatic grouping a new session is a group of its own, so on a
// busy machine both are given the same share of the processors.
bool RunTo(const std::vector<const char *> &argv, const std::string &outPath)
{
    const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid;
    std::vector<char *> args;
    for (const char *a : argv) args.push_back(const_cast<char *>(a));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    int status = -1;
    return rc == 0 && waitpid(pid, &status, 0) == pid && status == 0;
}

// The parent's pid of a process, or 0.
pid_t ParentOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string self, comm, state;
    pid_t ppid = 0;
    return stat >> self >> comm >> state >> ppid ? ppid : 0;
}

// The pid of a running "xz" that this process started (through the stage's
// child), or 0.
pid_t FindXz()
{
    const pid_t self = getpid();
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state;
        pid_t ppid = 0;
        if (stat >> pid >> comm >> state >> ppid && comm == "(xz)" && ParentOf(ppid) == self) return std::stoi(pid);
    }
    return 0;
}

// Watches for the stage's xz and notes when it exits.
class ExitWatch {
public:
    ExitWatch()
        : thread_([this] {
              pid_t pid = 0;
              while (!stop_ && (pid = FindXz()) == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
              if (pid == 0) return;
              const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
              if (fd < 0) return;
              pollfd p{fd, POLLIN, 0};
              while (poll(&p, 1, -1) < 0 && errno == EINTR) {
              }
              exited_ = Clock::now();
              close(fd);
          })
    {}
    ~ExitWatch() { join(); }
    void join()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::optional<Clock::time_point> exited() const { return exited_; }

private:
    std::atomic<bool> stop_{false};
    std::optional<Clock::time_point> exited_;
    std::thread thread_;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char **argv)
{
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (mib == 0 || rounds < 1) {
        std::fprintf(stderr, "usage: payload_bench [MIB [ROUNDS]]\n");
        return 2;
    }
    if (!Setup()) return 1;
    const std::string image = std::string(kRoot) + "/rootfs.tar";
    const std::string archive = std::string(kRoot) + "/hda1.tgz";
    const std::string alone = std::string(kRoot) + "/alone.tar";
    const std::string staged = std::string(kRoot) + "/KavoUpgrade.tar";
    std::printf("building a %zu MiB root file system and its archive...\n", mib);
    std::fflush(stdout);
    if (!WriteSyntheticRootFs(image, mib << 20) || !RunTo({kXz, "-1", "-T0", "-c", image.c_str()}, archive)) {
        std::fprintf(stderr, "payload_bench: cannot build the archive\n");
        return 1;
    }
    unlink(image.c_str());
    const std::int64_t extractKiB = static_cast<std::int64_t>(mib) * 1024;

    double bestAlone = -1, bestStage = -1, worstWakeMs = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        if (!RunTo({kXz, "-cd", archive.c_str()}, alone)) {
            std::fprintf(stderr, "payload_bench: xz -cd failed\n");
            return 1;
        }
        const double a = Seconds(Clock::now() - start);
        unlink(alone.c_str());

        ExitWatch watch;
        start = Clock::now();
        const int rc = UPDTDecompressArchive(archive.c_str(), staged.c_str(), extractKiB);
        const auto done = Clock::now();
        watch.join();
        if (rc != 0 || !watch.exited()) {
            std::fprintf(stderr, "payload_bench: the stage failed (%d) or xz was not seen\n", rc);
            return 1;
        }
        const double s = Seconds(done - start);
        const double wakeMs = Seconds(done - *watch.exited()) * 1000;
        unlink(staged.c_str());
        std::printf("round %d: xz -cd alone %.3f s, stage %.3f s, stage went on %.2f ms after xz exited\n", round + 1,
                    a, s, wakeMs);
        bestAlone = bestAlone < 0 ? a : std::min(bestAlone, a);
        bestStage = bestStage < 0 ? s : std::min(bestStage, s);
        worstWakeMs = std::max(worstWakeMs, wakeMs);
    }
    const double allowed = bestAlone * kGoalRatio + kGoalSlackMs / 1000;
    std::printf(
        "best: stage %.3f s, xz -cd alone %.3f s: ratio %.4f, %+.1f ms "
        "(goal <= %.2fx + %.0f ms = %.3f s: %s)\n",
        bestStage, bestAlone, bestStage / bestAlone, (bestStage - bestAlone) * 1000, kGoalRatio, kGoalSlackMs, allowed,
        bestStage <= allowed ? "met" : "not met");
    std::printf("worst time from xz's exit to the stage going on: %.2f ms (goal <= %.0f ms: %s)\n", worstWakeMs,
                kGoalWakeMs, worstWakeMs <= kGoalWakeMs ? "met" : "not met");
    return 0;
}
