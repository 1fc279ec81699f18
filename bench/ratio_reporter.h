// Console output of Google Benchmark that also keeps each run's CPU time by
// name, so a benchmark program can print the ratios its goals are stated in.
// CPU time, not wall time: the machine may be shared.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints measured/baseline with the goal; returns the ratio (0 when a run is missing).
    double PrintRatio(const std::string &measured, const std::string &baseline, double goal) const
    {
        const auto m = times_.find(measured);
        const auto b = times_.find(baseline);
        if (m == times_.end() || b == times_.end() || b->second <= 0) return 0;
        const double ratio = m->second / b->second;
        std::printf("ratio %s / %s = %.2f (goal <= %.2f: %s)\n", measured.c_str(), baseline.c_str(), ratio, goal,
                    ratio <= goal ? "met" : "NOT met");
        return ratio;
    }

private:
    std::map<std::string, double> times_;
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
