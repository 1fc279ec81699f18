// Verdicts that noise cannot flip: the baseline and the subject of a goal are
// measured in the same round, the order alternating from round to round, and
// the goal is judged on the median of the per-round ratios (or differences),
// printed with their minimum and maximum. A busy machine slows both of a
// round alike, so the median of the pairs stays where the best or the mean
// of unpaired runs wanders with the load.
//
// Two ways in: RunPairedRounds for a program that times its own rounds, and
// RatioReporter for Google Benchmark programs, whose repetitions run
// interleaved (each repetition of every benchmark, in a shuffled order, before
// the next) and are paired by repetition. CPU time by default; wall time for
// benchmarks whose work is done by child processes, whose CPU time the
// parent's clock does not see. Colours only on a terminal.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace paired {

// Median, minimum and maximum of per-round values.
struct Spread {
    double median = 0, min = 0, max = 0;
    size_t rounds = 0;
};

inline Spread SpreadOf(std::vector<double> values)
{
    Spread s;
    s.rounds = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    s.median = values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    s.min = values.front();
    s.max = values.back();
    return s;
}

// One round's two measurements.
struct Round {
    double baseline = 0, subject = 0;
};

inline Spread RatioSpread(const std::vector<Round> &rounds)
{
    std::vector<double> v;
    for (const Round &r : rounds) {
        if (r.baseline > 0) v.push_back(r.subject / r.baseline);
    }
    return SpreadOf(std::move(v));
}

// subject - baseline - offset per round (offset: a part of the subject the
// baseline does not have, such as waits the subject must make).
inline Spread DifferenceSpread(const std::vector<Round> &rounds, double offset = 0)
{
    std::vector<double> v;
    for (const Round &r : rounds) v.push_back(r.subject - r.baseline - offset);
    return SpreadOf(std::move(v));
}

// The one-minute load of the machine, as a measurement's circumstance.
inline double LoadAverage()
{
    double load = -1;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Prints "WHAT: median M (min A, max B; N rounds)" with the values scaled and
// the unit appended, then the goal (median at most goal) and whether the median
// meets it; goal <= 0 prints no goal. Returns whether the goal is met.
inline bool PrintVerdict(const std::string &what, const Spread &s, double goal, const char *szFormat = "%.3f",
                         const char *szUnit = "")
{
    const auto number = [szFormat](double value) {
        char buf[64];
        std::snprintf(buf, sizeof buf, szFormat, value);
        return std::string(buf);
    };
    std::printf("%s: median %s%s (min %s, max %s; %zu rounds, load %.2f)", what.c_str(), number(s.median).c_str(),
                szUnit, number(s.min).c_str(), number(s.max).c_str(), s.rounds, LoadAverage());
    const bool met = s.rounds > 0 && s.median <= goal;
    if (goal > 0) {
        std::printf(", goal <= %s%s: %s", number(goal).c_str(), szUnit, met ? "met" : "NOT met");
    }
    std::printf("\n");
    return met;
}

// Runs both measurements once per round, the baseline first in even rounds
// and the subject first in odd ones; each returns its time in seconds, or
// nothing when it failed (which ends the rounds). onRound sees each round.
inline std::optional<std::vector<Round>> RunRounds(int rounds, const std::function<std::optional<double>()> &baseline,
                                                   const std::function<std::optional<double>()> &subject,
                                                   const std::function<void(int, const Round &)> &onRound = {})
{
    std::vector<Round> out;
    for (int i = 0; i < rounds; ++i) {
        std::optional<double> b, s;
        if (i % 2 == 0) {
            b = baseline();
            if (b) s = subject();
        } else {
            s = subject();
            if (s) b = baseline();
        }
        if (!b || !s) return std::nullopt;
        out.push_back({*b, *s});
        if (onRound) onRound(i, out.back());
    }
    return out;
}

}  // namespace paired

class RatioReporter : public benchmark::ConsoleReporter {
public:
    enum class Clock { Cpu, Wall };

    RatioReporter() : ConsoleReporter(::isatty(::fileno(stdout)) == 1 ? OO_Defaults : OO_Tabular) {}

    // Keeps every repetition's times; the console shows the aggregates (or
    // the one run when there are no repetitions).
    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> shown;
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                Times &t = times_[run.benchmark_name()];
                t.cpu[run.repetition_index] = run.GetAdjustedCPUTime();
                t.wall[run.repetition_index] = run.GetAdjustedRealTime();
                if (run.repetitions > 1) continue;
            }
            shown.push_back(run);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    // Prints the median of measured/baseline over the repetitions they share
    // (with min and max) and whether it is at most goal; goal 0 prints the
    // ratio alone. Returns the median (0 when a run is missing).
    double PrintRatio(const std::string &measured, const std::string &baseline, double goal,
                      Clock clock = Clock::Cpu) const
    {
        const auto m = times_.find(measured);
        const auto b = times_.find(baseline);
        if (m == times_.end() || b == times_.end()) return 0;
        const std::map<long, double> &mt = clock == Clock::Cpu ? m->second.cpu : m->second.wall;
        const std::map<long, double> &bt = clock == Clock::Cpu ? b->second.cpu : b->second.wall;
        std::vector<paired::Round> rounds;
        for (const auto &[rep, time] : mt) {
            const auto other = bt.find(rep);
            if (other != bt.end()) rounds.push_back({other->second, time});
        }
        const paired::Spread s = paired::RatioSpread(rounds);
        if (s.rounds == 0) return 0;
        const std::string what = "ratio " + measured + " / " + baseline + " (" +
                                 (clock == Clock::Cpu ? "CPU time" : "wall time") + ")";
        paired::PrintVerdict(what, s, goal, "%.3f");
        return s.median;
    }

private:
    struct Times {
        std::map<long, double> cpu, wall;  // by repetition
    };
    std::map<std::string, Times> times_;
};

// Runs the registered benchmarks with the reporter, then calls
// report(reporter). Unless the command line says otherwise, each benchmark is
// repeated nRepetitions times with the repetitions of all interleaved.
template <typename Report>
int RunWithRatios(int argc, char **argv, Report report, int nRepetitions = 9)
{
    std::vector<char *> args(argv, argv + argc);
    const auto given = [&](const char *szFlag) {
        return std::any_of(args.begin(), args.end(), [&](const char *a) { return std::strstr(a, szFlag) != nullptr; });
    };
    std::string repetitions = "--benchmark_repetitions=" + std::to_string(nRepetitions);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (!given("--benchmark_repetitions")) args.push_back(repetitions.data());
    if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    report(reporter);
    benchmark::Shutdown();
    return 0;
}
