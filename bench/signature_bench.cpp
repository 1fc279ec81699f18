// Verifying a signed patch (the signature, the listing, each file read once
// and hashed) against "sha256sum" alone on the same files. Goal: at most 1.05
// times sha256sum's wall time.
//
// The patch has the demo's shape: a 3 MiB kernel, a 2 MiB ramdisk, the boot
// loader's and the BIOS's small files, packages, and the root-file-system
// archive taking the rest, on a tmpfs over "/tmp" in a private mount
// namespace (needs root), so the disk does not set the pace. Each round runs
// both, in alternating order; the figure is the median of the rounds'
// ratios, with their minimum and maximum, and the machine's load around it.
//
//     signature_bench [ROUNDS [MIB...]]   (default 7 200 800)
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kavo/signature.h"
#include "private_tmp.h"
#include "ratio_reporter.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalRatio = 1.05;
constexpr const char *kRoot = "/tmp/signature-bench";
constexpr size_t kMiB = 1 << 20;

bool Setup() { return PrivateTmp("signature_bench", kRoot); }

// Runs argv with its output in outPath (or /dev/null) and waits. True on exit status 0.
bool Run(const std::vector<std::string> &argv, const char *szOut = "/dev/null")
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, szOut, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    return rc == 0 && waitpid(pid, &status, 0) == pid && status == 0;
}

void WriteRandom(const std::string &path, size_t size, std::mt19937_64 &rng)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> block(kMiB / 8);
    for (size_t done = 0; done < size;) {
        for (uint64_t &word : block) word = rng();
        const size_t n = std::min(size - done, kMiB);
        out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

// The demo's patch at the size given; returns its files' paths.
std::vector<std::string> MakePatch(const std::string &dir, size_t mib)
{
    std::mt19937_64 rng(mib);
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/packages").c_str(), 0755);
    const std::vector<std::pair<std::string, size_t>> files = {
        {"zImage", 3 * kMiB},     {"rd.gz", 2 * kMiB},         {"VERSION", 200},
        {"grub_cksum.kavo", 40},  {"bios.ROM", 64 * 1024},     {"afulnx_26_64", 400 * 1024},
        {"checksum.kavo", 600},   {"indexdb.txz", 512 * 1024}, {"kavohdpack_img.txz", 512 * 1024},
        {"packages/a.spk", kMiB}, {"packages/b.spk", kMiB},    {"updater", 2 * kMiB},
    };
    size_t rest = mib * kMiB;
    std::vector<std::string> paths;
    for (const auto &[name, size] : files) {
        WriteRandom(dir + "/" + name, size, rng);
        paths.push_back(dir + "/" + name);
        rest -= std::min(rest, size);
    }
    WriteRandom(dir + "/hda1.tgz", rest, rng);
    paths.push_back(dir + "/hda1.tgz");
    return paths;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One size: rounds of both, the median ratio with its range. False when something failed.
bool Measure(size_t mib, int rounds, const std::string &key, const std::string &keyDir, bool &met)
{
    const std::string dir = std::string(kRoot) + "/patch" + std::to_string(mib);
    std::printf("\n%zu MiB patch: writing...\n", mib);
    std::fflush(stdout);
    std::vector<std::string> sha = {"sha256sum"};
    for (const std::string &path : MakePatch(dir, mib)) sha.push_back(path);
    KAVO_SIGNATURE_REPORT report;
    if (KAVOSignatureSign(dir.c_str(), key.c_str(), &report) != 0) {
        std::fprintf(stderr, "signature_bench: signing failed: %s\n", report.szReason);
        return false;
    }
    const auto timed = [](const char *szWhat, const std::function<bool()> &work) -> std::optional<double> {
        const auto start = Clock::now();
        if (work()) return Seconds(Clock::now() - start);
        std::fprintf(stderr, "signature_bench: %s failed\n", szWhat);
        return std::nullopt;
    };
    // sha256sum alone is the baseline, the verification the subject.
    const auto pairs = paired::RunRounds(
        rounds, [&] { return timed("sha256sum", [&] { return Run(sha); }); },
        [&] {
            return timed("verification",
                         [&] { return KAVOSignatureVerify(dir.c_str(), keyDir.c_str(), &report) == 0; });
        },
        [](int round, const paired::Round &r) {
            std::printf("round %d: verify %.3f s, sha256sum %.3f s, ratio %.3f\n", round + 1, r.subject, r.baseline,
                        r.subject / r.baseline);
        });
    if (!pairs) return false;
    const bool ok = paired::PrintVerdict(std::to_string(mib) + " MiB: verification / sha256sum",
                                         paired::RatioSpread(*pairs), kGoalRatio);
    met = met && ok;
    Run({"rm", "-rf", dir});
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    std::vector<size_t> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {200, 800};
    if (rounds < 1 || std::count(sizes.begin(), sizes.end(), 0u) != 0) {
        std::fprintf(stderr, "usage: signature_bench [ROUNDS [MIB...]]\n");
        return 2;
    }
    if (!Setup()) return 1;
    const std::string key = std::string(kRoot) + "/builder.key", keyDir = std::string(kRoot) + "/keys";
    mkdir(keyDir.c_str(), 0755);
    if (!Run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key}) ||
        !Run({"openssl", "pkey", "-in", key, "-pubout", "-out", keyDir + "/builder.pem"})) {
        std::fprintf(stderr, "signature_bench: openssl cannot make the key\n");
        return 1;
    }
    bool met = true;
    for (const size_t mib : sizes) {
        if (!Measure(mib, rounds, key, keyDir, met)) return 1;
    }
    return met ? 0 : 3;
}
