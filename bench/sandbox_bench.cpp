// Cost of one end-to-end case in the appliance sandbox: build the appliance,
// run the updater once, tear everything down.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"
#include "sandbox.h"

namespace {

void SampleApplianceCase(benchmark::State &state)
{
    const sandbox::Appliance appliance = sandbox::SampleAppliance();
    const sandbox::Patch patch = sandbox::SamplePatch();
    for (auto _ : state) {
        sandbox::Sandbox box(appliance, patch);
        benchmark::DoNotOptimize(box.run({"-h"}).exitStatus);
    }
}
BENCHMARK(SampleApplianceCase)->Unit(benchmark::kMillisecond);

// Without partitions: the namespaces, overlay, mounts and the run alone.
void BareCase(benchmark::State &state)
{
    sandbox::Appliance appliance;
    appliance.volumes.push_back({});
    for (auto _ : state) {
        sandbox::Sandbox box(appliance);
        benchmark::DoNotOptimize(box.run({"-h"}).exitStatus);
    }
}
BENCHMARK(BareCase)->Unit(benchmark::kMillisecond);

// One more run in a sandbox that already stands.
void RunOnly(benchmark::State &state)
{
    sandbox::Sandbox box(sandbox::SampleAppliance(), sandbox::SamplePatch());
    for (auto _ : state) benchmark::DoNotOptimize(box.run({"-h"}).exitStatus);
}
BENCHMARK(RunOnly)->Unit(benchmark::kMillisecond);

// A trivial program instead of the updater: the sandbox's own share of a run.
void RunTrue(benchmark::State &state)
{
    sandbox::Sandbox box(sandbox::SampleAppliance(), sandbox::SamplePatch());
    for (auto _ : state) benchmark::DoNotOptimize(box.runCommand({"/bin/true"}).exitStatus);
}
BENCHMARK(RunTrue)->Unit(benchmark::kMillisecond);

}  // namespace

// The sandbox's work is done in its child processes: wall time. The ratios
// say what a case costs beyond a run of the updater, and what a run of the
// updater costs beyond a trivial program; there is no goal, a case should
// cost a few tens of milliseconds.
int main(int argc, char **argv)
{
    using Clock = RatioReporter::Clock;
    return RunWithRatios(argc, argv, [](const RatioReporter &reporter) {
        reporter.PrintRatio("SampleApplianceCase", "RunOnly", 0, Clock::Wall);
        reporter.PrintRatio("BareCase", "RunOnly", 0, Clock::Wall);
        reporter.PrintRatio("RunOnly", "RunTrue", 0, Clock::Wall);
    });
}
