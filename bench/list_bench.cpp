// Pushing n strings onto a string list: growth by doubling keeps the cost
// linear, so doubling n at most doubles the time.
#include <benchmark/benchmark.h>

#include <string>

#include "ratio_reporter.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"

namespace {

constexpr int kMaxPushes = 1 << 20;  // about one million

void BM_SzListPush(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
        for (int i = 0; i < n; ++i) {
            if (VLIBCSzListPush(list.addr(), "package-name") < 0) state.SkipWithError("push failed");
        }
        benchmark::DoNotOptimize(list.get());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_SzListPush)->RangeMultiplier(2)->Range(kMaxPushes / 8, kMaxPushes)->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char **argv)
{
    return RunWithRatios(argc, argv, [](const RatioReporter &reporter) {
        for (int n = kMaxPushes / 8; n < kMaxPushes; n *= 2) {
            // Twice the pushes cost twice the time; 2.1 leaves room for noise alone.
            reporter.PrintRatio("BM_SzListPush/" + std::to_string(2 * n), "BM_SzListPush/" + std::to_string(n), 2.1);
        }
    });
}
