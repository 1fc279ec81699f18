// Console output of Google Benchmark that also keeps each run's times by
// name, so a benchmark program can print the ratios its goals are stated in.
// CPU time by default (the machine may be shared); wall time for benchmarks
// whose work is done by child processes, whose CPU time the parent's clock
// does not see. Colours only on a terminal.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    enum class Clock { Cpu, Wall };

    RatioReporter() : ConsoleReporter(::isatty(::fileno(stdout)) == 1 ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            cpu_[run.benchmark_name()] = run.GetAdjustedCPUTime();
            wall_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints measured/baseline and whether the goal (ratio at most goal) is
    // met; goal 0 prints the ratio alone. Returns the ratio (0 when a run is missing).
    double PrintRatio(const std::string &measured, const std::string &baseline, double goal,
                      Clock clock = Clock::Cpu) const
    {
        const std::map<std::string, double> &times = clock == Clock::Cpu ? cpu_ : wall_;
        const auto m = times.find(measured);
        const auto b = times.find(baseline);
        if (m == times.end() || b == times.end() || b->second <= 0) return 0;
        const double ratio = m->second / b->second;
        const char *szClock = clock == Clock::Cpu ? "CPU time" : "wall time";
        if (goal > 0) {
            std::printf("ratio %s / %s = %.2f, %s (goal <= %.2f: %s)\n", measured.c_str(), baseline.c_str(), ratio,
                        szClock, goal, ratio <= goal ? "met" : "not met");
        } else {
            std::printf("ratio %s / %s = %.2f, %s\n", measured.c_str(), baseline.c_str(), ratio, szClock);
        }
        return ratio;
    }

private:
    std::map<std::string, double> cpu_, wall_;
};

// Runs the registered benchmarks with the reporter, then calls report(reporter).
template <typename Report>
int RunWithRatios(int argc, char **argv, Report report)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    report(reporter);
    benchmark::Shutdown();
    return 0;
}
