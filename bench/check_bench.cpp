// updater-check against the updater's own refusal at its first gate, on the
// demo's sample patch in the appliance sandbox.
//
// First the check alone on the sample patch as the demo makes it (every gate
// passes or cannot be judged): its wall time, goal well under a second
// (at most 0.5 s) with the patch manifest's verification included. Then the
// same patch with a VERSION for another model, which the updater refuses at
// its first gate (the update analysis): in each round the check and the
// updater's run, one after the other, and the ratio of the two; the median of
// the rounds' ratios with their smallest and largest. The check judges every
// gate, so it costs more than the updater's first refusal; the ratio says how
// much more (no goal: it is what a caller pays for all the reasons at once).
//
//     check_bench [ROUNDS]   (default 15; needs root)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sandbox.h"
#include "tour.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalPassingS = 0.5;

// Wall seconds of one command in the sandbox, with its exit status.
double Timed(sandbox::Sandbox &box, const std::vector<std::string> &argv, int *pStatus)
{
    const Clock::time_point start = Clock::now();
    const sandbox::RunResult r = box.runCommand(argv);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *pStatus = r.exitStatus;
    return seconds;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: check_bench [ROUNDS]\n");
        return 2;
    }
    const std::unique_ptr<sandbox::Sandbox> run = tour::UpdateRunSandbox();
    sandbox::Sandbox &box = *run;
    const std::vector<std::string> check = {tour::kCheckInside, box.patchDir()};

    std::vector<double> passing;
    for (int i = 0; i < rounds; ++i) {
        int status = -1;
        passing.push_back(Timed(box, check, &status));
        if (status != 0) {
            std::fprintf(stderr, "updater-check ended with %d on the sample patch\n", status);
            return 1;
        }
    }
    const double passingMedian = Median(passing);
    std::printf("updater-check, sample patch: median %.3f s (min %.3f, max %.3f) over %d rounds; goal <= %.2f s: %s\n",
                passingMedian, *std::min_element(passing.begin(), passing.end()),
                *std::max_element(passing.begin(), passing.end()), rounds, kGoalPassingS,
                passingMedian <= kGoalPassingS ? "met" : "not met");

    // Another model: the updater's run ends at the update analysis.
    const std::string path = box.patchDir() + "/VERSION";
    std::string version = box.readFile(path);
    const std::size_t at = version.find("unique=\"");
    if (at == std::string::npos) return 1;
    version.insert(at + 8, "kavo_arm_nx350_");
    box.writeFile(path, sandbox::File(version));

    std::vector<double> ratios, checks, refusals;
    for (int i = 0; i < rounds; ++i) {
        int checkStatus = -1, runStatus = -1;
        const double c = Timed(box, check, &checkStatus);
        const double u = Timed(box, {box.updaterPath(), "-x"}, &runStatus);
        if (checkStatus != 12 || runStatus != 12) {
            std::fprintf(stderr, "expected 12 from both, got %d from the check and %d from the updater\n", checkStatus,
                         runStatus);
            return 1;
        }
        checks.push_back(c);
        refusals.push_back(u);
        ratios.push_back(c / u);
    }
    std::printf("another model: updater-check median %.3f s, the updater's refusal median %.3f s\n", Median(checks),
                Median(refusals));
    std::printf(
        "ratio updater-check / updater's first refusal, per round: median %.2f (min %.2f, max %.2f) over %d "
        "rounds\n",
        Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()), rounds);
    return 0;
}
