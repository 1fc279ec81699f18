// Decompressing the root-file-system archive onto the volume, against running
// "xz -cd" on the same archive alone with its output in a file. The stage
// writes a progress record once a second while xz runs; it must cost next to
// nothing beside xz (goal: at most 1.03 times plus 20 ms) and go on within
// 20 ms of xz's exit rather than sleeping out its second.
//
// Wall time, paired per round (the order alternating), judged on the median
// of the rounds' excess over the goal. The moment xz exits is taken by a
// second thread that finds the xz the stage started and waits on a process
// descriptor of it.
//
// Then the multi-threaded decoder, "xz -cd -T0" against "xz -cd", on the
// archive packed with several threads (several blocks, which threads can
// decode apart) and on one packed with one thread (a single block).
//
// Everything lives on a tmpfs over "/tmp" in a private mount namespace, so the
// progress file is the bench's own (needs root).
//
//     payload_bench [MIB [ROUNDS]]   (default 200 5)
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
#include <utility>
#include <vector>

#include "private_tmp.h"
#include "ratio_reporter.h"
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

bool Setup() { return PrivateTmp("payload_bench", kRoot); }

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
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (mib == 0 || rounds < 1) {
        std::fprintf(stderr, "usage: payload_bench [MIB [ROUNDS]]\n");
        return 2;
    }
    if (!Setup()) return 1;
    const std::string image = std::string(kRoot) + "/rootfs.tar";
    const std::string archive = std::string(kRoot) + "/hda1.tgz";
    const std::string alone = std::string(kRoot) + "/alone.tar";
    const std::string staged = std::string(kRoot) + "/KavoUpgrade.tar";
    const std::string single = std::string(kRoot) + "/hda1-single.tgz";
    std::printf("building a %zu MiB root file system and its archive...\n", mib);
    std::fflush(stdout);
    if (!WriteSyntheticRootFs(image, mib << 20) || !RunTo({kXz, "-1", "-T0", "-c", image.c_str()}, archive) ||
        !RunTo({kXz, "-1", "-T1", "-c", image.c_str()}, single)) {
        std::fprintf(stderr, "payload_bench: cannot build the archive\n");
        return 1;
    }
    unlink(image.c_str());
    const std::int64_t extractKiB = static_cast<std::int64_t>(mib) * 1024;

    const auto xzAlone = [&](std::vector<const char *> command, const std::string &from) -> std::optional<double> {
        command.push_back(from.c_str());
        const auto start = Clock::now();
        const bool ok = RunTo(command, alone);
        const double a = Seconds(Clock::now() - start);
        unlink(alone.c_str());
        if (!ok) std::fprintf(stderr, "payload_bench: xz %s failed\n", command[1]);
        return ok ? std::optional<double>(a) : std::nullopt;
    };
    std::vector<double> wakesMs;
    const auto stage = [&]() -> std::optional<double> {
        ExitWatch watch;
        const auto start = Clock::now();
        const int rc = UPDTDecompressArchive(archive.c_str(), staged.c_str(), extractKiB);
        const auto done = Clock::now();
        watch.join();
        unlink(staged.c_str());
        if (rc != 0 || !watch.exited()) {
            std::fprintf(stderr, "payload_bench: the stage failed (%d) or xz was not seen\n", rc);
            return std::nullopt;
        }
        wakesMs.push_back(Seconds(done - *watch.exited()) * 1000);
        return Seconds(done - start);
    };
    const auto staging = paired::RunRounds(
        rounds,
        [&] {
            return xzAlone({kXz, "-cd"}, archive);
        },
        stage,
        [&](int i, const paired::Round &r) {
            std::printf("round %d: xz -cd alone %.3f s, stage %.3f s, stage went on %.2f ms after xz exited\n", i + 1,
                        r.baseline, r.subject, wakesMs.back());
        });
    if (!staging) return 1;
    paired::PrintVerdict("stage / xz -cd alone", paired::RatioSpread(*staging), 0, "%.4f");
    // The goal allows the stage 1.03 times xz's time plus 20 ms: per round,
    // what the stage takes beyond that.
    std::vector<double> excessMs;
    for (const paired::Round &r : *staging) {
        excessMs.push_back((r.subject - r.baseline * kGoalRatio) * 1000 - kGoalSlackMs);
    }
    char goal[96];
    std::snprintf(goal, sizeof goal, "stage beyond %.2f x xz -cd + %.0f ms", kGoalRatio, kGoalSlackMs);
    paired::PrintVerdict(goal, paired::SpreadOf(excessMs), 0.0001, "%+.1f", " ms");
    paired::PrintVerdict("time from xz's exit to the stage going on", paired::SpreadOf(wakesMs), kGoalWakeMs, "%.2f",
                         " ms");

    // The threaded decoder on both kinds of archive.
    for (const auto &[label, path] : {std::pair{"several blocks (xz -T0)", archive}, std::pair{"one block", single}}) {
        std::printf("archive of %s:\n", label);
        const auto threaded = paired::RunRounds(
            rounds,
            [&] {
                return xzAlone({kXz, "-cd"}, path);
            },
            [&] {
                return xzAlone({kXz, "-cd", "-T0"}, path);
            },
            [](int i, const paired::Round &r) {
                std::printf("  round %d: xz -cd %.3f s, xz -cd -T0 %.3f s\n", i + 1, r.baseline, r.subject);
            });
        if (!threaded) return 1;
        paired::PrintVerdict("  xz -cd -T0 / xz -cd", paired::RatioSpread(*threaded), 0, "%.3f");
    }
    return 0;
}
