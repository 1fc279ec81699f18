// Starting /bin/true with the library's runners against posix_spawn: run and
// wait, and a read pipe opened and closed. Process start-up is dominated by
// the kernel and the dynamic loader, so the times compared are wall times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ratio_reporter.h"
#include "vlibc/proc.h"

extern char **environ;

namespace {

constexpr const char *kTrue = "/bin/true";

int SpawnTrue(const posix_spawn_file_actions_t *pActions)
{
    char *const rgszArgv[] = {const_cast<char *>(kTrue), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, kTrue, pActions, nullptr, rgszArgv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

void BM_PosixSpawnWait(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(SpawnTrue(nullptr));
}

void BM_Execl(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(VLIBCExecl(kTrue, 0, nullptr));
}

void BM_ExecDefaultOptions(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(VLIBCExec(kTrue, nullptr, nullptr, nullptr, nullptr));
}

// The baseline pipe: the program's output on a pipe read to its end.
void BM_PosixSpawnPipe(benchmark::State &state)
{
    for (auto _ : state) {
        int rgFd[2];
        if (pipe2(rgFd, O_CLOEXEC) != 0) state.SkipWithError("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, rgFd[1], STDOUT_FILENO);
        char *const rgszArgv[] = {const_cast<char *>(kTrue), nullptr};
        pid_t pid;
        posix_spawn(&pid, kTrue, &actions, nullptr, rgszArgv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(rgFd[1]);
        FILE *pStream = fdopen(rgFd[0], "r");
        char buf[64];
        while (std::fgets(buf, sizeof buf, pStream)) {
        }
        std::fclose(pStream);
        int status = 0;
        waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}

void BM_PopenPclose(benchmark::State &state)
{
    for (auto _ : state) {
        FILE *pStream = VLIBCPopen(kTrue, "r", nullptr);
        char buf[64];
        while (VLIBCProcFgets(buf, sizeof buf, pStream)) {
        }
        benchmark::DoNotOptimize(VLIBCPclose(pStream));
    }
}

BENCHMARK(BM_PosixSpawnWait)->UseRealTime();
BENCHMARK(BM_Execl)->UseRealTime();
BENCHMARK(BM_ExecDefaultOptions)->UseRealTime();
BENCHMARK(BM_PosixSpawnPipe)->UseRealTime();
BENCHMARK(BM_PopenPclose)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    // The programs' work happens in the children: wall time. A process start
    // waits on the scheduler more than it works, so on a loaded machine the
    // per-round ratios spread widely: 25 rounds keep their median in place.
    using Clock = RatioReporter::Clock;
    constexpr int kRounds = 25;
    return RunWithRatios(
        argc, argv,
        [](const RatioReporter &reporter) {
            reporter.PrintRatio("BM_Execl/real_time", "BM_PosixSpawnWait/real_time", 1.3, Clock::Wall);
            reporter.PrintRatio("BM_ExecDefaultOptions/real_time", "BM_PosixSpawnWait/real_time", 1.3, Clock::Wall);
            reporter.PrintRatio("BM_PopenPclose/real_time", "BM_PosixSpawnPipe/real_time", 1.3, Clock::Wall);
        },
        kRounds);
}
