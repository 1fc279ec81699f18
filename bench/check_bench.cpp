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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ratio_reporter.h"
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
    paired::PrintVerdict("updater-check, sample patch", paired::SpreadOf(passing), kGoalPassingS, "%.3f", " s");

    // Another model: the updater's run ends at the update analysis.
    const std::string path = box.patchDir() + "/VERSION";
    std::string version = box.readFile(path);
    const std::size_t at = version.find("unique=\"");
    if (at == std::string::npos) return 1;
    version.insert(at + 8, "kavo_arm_nx350_");
    box.writeFile(path, sandbox::File(version));

    // The updater's refusal is the baseline, the check the subject; the
    // order alternates from round to round.
    const auto timedExpecting12 = [&box](const std::vector<std::string> &command) -> std::optional<double> {
        int status = -1;
        const double seconds = Timed(box, command, &status);
        if (status == 12) return seconds;
        std::fprintf(stderr, "expected 12 from %s, got %d\n", command[0].c_str(), status);
        return std::nullopt;
    };
    const auto pairs = paired::RunRounds(
        rounds,
        [&] {
            return timedExpecting12({box.updaterPath(), "-x"});
        },
        [&] { return timedExpecting12(check); });
    if (!pairs) return 1;
    std::vector<double> checks, refusals;
    for (const paired::Round &r : *pairs) {
        refusals.push_back(r.baseline);
        checks.push_back(r.subject);
    }
    std::printf("another model: updater-check median %.3f s, the updater's refusal median %.3f s\n",
                paired::SpreadOf(checks).median, paired::SpreadOf(refusals).median);
    paired::PrintVerdict("ratio updater-check / updater's first refusal, per round", paired::RatioSpread(*pairs), 0,
                         "%.2f");
    return 0;
}
