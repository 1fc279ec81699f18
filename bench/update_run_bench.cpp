// A whole update run (updater -x) of a synthetic patch in the appliance
// sandbox, against the floor: the external work of the run done directly, in
// a sandbox like it, by a program that starts the same tools the same way (no
// shell; xz in a session of its own, as the run starts it) on the same patch
// and the same archive. The floor counts: the boot partition mounted (by the
// library, as the run does), the two old images copied to the backup
// directory and the patch's three images copied to the partition (one "cp"
// each), the partition unmounted and mounted again, the checksum tool
// ("cksum -o 3") over the three installed images, the partition unmounted;
// the system partition mounted at /tmpRoot ("mount"), the eight system files
// copied to it ("cp" each) and unmounted ("umount"); "xz -cd" of the archive
// to the volume and the checksum tool over the result. It counts no
// mandated wait, no check the run makes in its own process, no log line.
//
// The run's own cost is its wall time minus the mandated waits (one 5-second
// wait before the images are verified; the BIOS needs no flash here) minus
// the floor. Each round times both, the order alternating; the verdict is the
// median of the rounds' own costs (printed with min and max). Goals: at most
// 0.15 s at 200 MiB unpacked, at most 3 % of the floor at 800 MiB (the ratio
// (run - waits) / floor at most 1.03); peak resident memory of the updater at
// most 8 MiB (VmHWM, read while it runs).
//
// With --count, one run under strace instead: its programs started
// (execve) and its mounts and unmounts, counted.
//
//     update_run_bench [MIB [ROUNDS]]   (default 200 6; needs root)
//     update_run_bench --count [MIB]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kavo/boot.h"
#include "kavo/system.h"
#include "ratio_reporter.h"
#include "sandbox.h"
#include "synthetic_rootfs.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMandatedWaitS = 5.0;
constexpr double kGoalOverheadS200 = 0.15;
constexpr double kGoalShare800 = 0.03;
constexpr long kGoalPeakKiB = 8 * 1024;
constexpr const char *kPatchDir = "/volume1/@autoupdate";
constexpr const char *kUnique = "kavo_x86_64_hxr1200";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The patch's big files, made once on the machine and copied into each
// sandbox (it overlays the machine's root, so they are visible inside).
struct Inputs {
    std::string dir;
    size_t mib;
    bool Make()
    {
        char tmpl[] = "/var/tmp/update-run-bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return false;
        dir = tmpl;
        std::ofstream(dir + "/zImage", std::ios::binary) << sandbox::SampleBytes(5u << 20, 1);
        std::ofstream(dir + "/rd.gz", std::ios::binary) << sandbox::SampleBytes(20u << 20, 2);
        if (mkdir((dir + "/rootfs").c_str(), 0755) != 0 ||
            !WriteSyntheticRootFs(dir + "/rootfs/system.img", mib << 20)) {
            return false;
        }
        const std::string pack = "tar -C " + dir + "/rootfs -cf - . | xz -1 -T0 > " + dir + "/hda1.tgz";
        return std::system(pack.c_str()) == 0;
    }
    ~Inputs()
    {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
};

sandbox::Appliance BenchAppliance(size_t mib)
{
    sandbox::Appliance a = sandbox::SampleAppliance();
    a.uname = sandbox::Appliance::Uname{"x86_64", "3.10.77"};
    a.files["/var/lib/appliance-sandbox/bios.conf"] = "rom_id=\"306\"\n";
    a.boot1->files["GRUB_VER"] = "GRUB_VERSION=\"4\"\n";
    a.boot2->sizeKiB = 64 * 1024;
    a.systemPartition->sizeKiB = (mib + 64) * 1024;  // the analysis wants the unpacked size there
    a.volumes[0].sizeKiB = (2 * mib + 128) * 1024;
    return a;
}

sandbox::Patch BenchPatch(const Inputs &in)
{
    sandbox::Patch p = sandbox::SamplePatch();
    p.files["VERSION"] = std::string(
                             "majorversion=\"7\"\nminorversion=\"2\"\nproductversion=\"7.2\"\nbuildphase=\"GM\"\n"
                             "buildnumber=\"43200\"\nunique=\"") +
                         kUnique + "\"\nextractsize=\"" + std::to_string(in.mib * 1024) +
                         "\"\npackageextractsize=\"64\"\nindexdbextractsize=\"16\"\nkavohdpackimgextractsize=\"16\"\n";
    for (const char *name : {"zImage", "rd.gz", "hda1.tgz"})
        p.files[name] = sandbox::File::copyOf(in.dir + "/" + name, 0644);
    p.files["grub_cksum.kavo"] = "boot-loader sums\n";
    p.files["afulnx_26_64"] = sandbox::File::copyOf("/usr/lib/appliance-sandbox/bios-flasher");
    p.files["amifldrv_mod64_3_10_77.o"] = "\177ELF\nname=amifldrv\n";
    p.files["bios.ROM"] = "rom_id=\"306\"\n";
    return p;
}

// The manifest over every regular file of the patch, as the patch builder writes it.
bool WriteManifest(sandbox::Sandbox &box)
{
    return box.runFunction([] {
        std::vector<std::string> names = {
            "VERSION",  "zImage", "rd.gz", "hda1.tgz", "grub_cksum.kavo", "afulnx_26_64", "amifldrv_mod64_3_10_77.o",
            "bios.ROM", "updater"};
        std::vector<const char *> raw;
        for (const auto &n : names) raw.push_back(n.c_str());
        return KAVOChecksumManifestWrite(kPatchDir, raw.data(), static_cast<int>(raw.size()), 0, nullptr) == 0 ? 0 : 1;
    }) == 0;
}

// Starts argv (no shell) with standard output in outPath ("" keeps it, an
// existing file is truncated), in a new session when setsid; waits. True on
// exit status 0.
bool Spawn(const std::vector<std::string> &argv, const std::string &outPath = "", bool setsid = false)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (setsid) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The external work of the run, done directly inside the sandbox (see the top).
int FloorWork()
{
    const std::string p = kPatchDir, boot = KAVO_BOOT_MOUNT_POINT, backup = "/volume1/kavob@ckup";
    const auto fail = [](const char *szStep) {
        std::fprintf(stderr, "floor: %s failed\n", szStep);
        return 1;
    };
    if (mkdir(backup.c_str(), 0755) != 0) return fail("mkdir backup");
    {
        kavo::BootPartMount part(KAVO_BOOT_PART2_DEV);
        if (!part.mounted()) return fail("boot mount");
        for (const char *name : {"zImage", "rd.gz"}) {
            if (!Spawn({"/bin/cp", "-f", boot + "/" + name, backup})) return fail("backup");
        }
        for (const char *name : {"zImage", "rd.gz", "grub_cksum.kavo"}) {
            if (!Spawn({"/bin/cp", "-f", p + "/" + name, boot})) return fail("install");
        }
        part.unmount();
        if (!part.mount()) return fail("boot mount again");
        for (const char *name : {"zImage", "rd.gz", "grub_cksum.kavo"}) {
            if (!Spawn({KAVO_CKSUM_PATH, "-o", "3", boot + "/" + name}, "/dev/null")) return fail("verify");
        }
    }
    if (mkdir("/tmpRoot", 0755) != 0 && errno != EEXIST) return fail("mkdir /tmpRoot");
    if (!Spawn({"/bin/mount", "/dev/md0", "/tmpRoot"})) return fail("mount /tmpRoot");
    const std::string recover = "/tmpRoot/.kavo/patch";
    if (mkdir("/tmpRoot/.kavo", 0755) != 0 && errno != EEXIST) return fail("mkdir .kavo");
    if (mkdir(recover.c_str(), 0755) != 0 && errno != EEXIST) return fail("mkdir .kavo/patch");
    for (const char *name : {"VERSION", "zImage", "rd.gz", "grub_cksum.kavo", "afulnx_26_64",
                             "amifldrv_mod64_3_10_77.o", "bios.ROM", "updater"}) {
        if (!Spawn({"/bin/cp", "-f", p + "/" + name, recover})) return fail("recover copy");
    }
    if (!Spawn({"/bin/umount", "-R", "/tmpRoot"})) return fail("umount /tmpRoot");
    const std::string tar = "/volume1/KavoUpgrade.tar";
    if (!Spawn({"/usr/bin/xz", "-cd", "--", p + "/hda1.tgz"}, tar, true)) return fail("xz");
    if (!Spawn({KAVO_CKSUM_PATH, "-o", "3", tar}, "/dev/null")) return fail("cksum");
    return 0;
}

std::optional<double> TimeFloor(const Inputs &in)
{
    sandbox::Sandbox box(BenchAppliance(in.mib), BenchPatch(in));
    if (!WriteManifest(box)) return std::nullopt;
    const auto start = Clock::now();
    const int status = box.runFunction(FloorWork);
    const double s = Seconds(Clock::now() - start);
    if (status != 0) return std::nullopt;
    return s;
}

// The peak resident size so far of the running updater, in KiB (0 when gone,
// or while the process is still the sandbox's child that has not run it yet).
long PeakKiB(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string comm;
    if (!(std::ifstream(proc + "/comm") >> comm) || comm != "updater") return 0;
    std::ifstream status(proc + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmHWM:" && status >> value) return value;
        status.ignore(256, '\n');
    }
    return 0;
}

struct RunTime {
    double seconds;
    long peakKiB;
};

std::optional<RunTime> TimeRun(const Inputs &in)
{
    sandbox::Sandbox box(BenchAppliance(in.mib), BenchPatch(in));
    if (!WriteManifest(box)) return std::nullopt;
    const auto start = Clock::now();
    const sandbox::Process p = box.startUpdater({"-x"});
    long peak = 0;
    std::optional<sandbox::RunResult> r;
    while (!(r = box.waitFor(p, 5))) peak = std::max(peak, PeakKiB(p.pid()));
    const double s = Seconds(Clock::now() - start);
    if (r->exitStatus != 0) {
        std::fprintf(stderr, "update run failed with %d\n", r->exitStatus);
        for (const auto &line : r->syslog) std::fprintf(stderr, "  %s\n", line.text.c_str());
        return std::nullopt;
    }
    return RunTime{s, peak};
}

// One run under strace: the calls that start programs and mount or unmount,
// counted over the updater and every process it starts.
int CountCalls(const Inputs &in)
{
    sandbox::Sandbox box(BenchAppliance(in.mib), BenchPatch(in));
    if (!WriteManifest(box)) return 1;
    sandbox::RunOptions options;
    options.cwd = kPatchDir;
    const sandbox::RunResult r = box.runCommand({"/usr/bin/strace", "-f", "-q", "-c", "-e",
                                                 "trace=execve,mount,umount2", box.updaterPath(), "-x"},
                                                options);
    std::printf("%s", r.err.c_str());
    return r.exitStatus;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--count") {
        Inputs in;
        in.mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
        if (in.mib == 0 || !in.Make()) return 1;
        return CountCalls(in);
    }
    // Line by line: the sandbox forks, and a child must not inherit buffered text.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Inputs in;
    in.mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 6;
    if (in.mib == 0 || rounds < 1) {
        std::fprintf(stderr, "usage: update_run_bench [MIB [ROUNDS]]\n");
        return 2;
    }
    std::printf("update run of a patch with 5 and 20 MiB images and a %zu MiB root file system (unpacked)\n", in.mib);
    if (!in.Make()) {
        std::perror("update_run_bench: making the patch");
        return 1;
    }
    long peak = 0;
    const auto run = [&]() -> std::optional<double> {
        const std::optional<RunTime> r = TimeRun(in);
        if (!r) return std::nullopt;
        peak = std::max(peak, r->peakKiB);
        return r->seconds - kMandatedWaitS;
    };
    const auto measured = paired::RunRounds(
        rounds, [&] { return TimeFloor(in); }, run,
        [](int i, const paired::Round &r) {
            std::printf("round %d: floor %.3f s, run %.3f s (+ %.1f s waits)\n", i + 1, r.baseline, r.subject,
                        kMandatedWaitS);
        });
    if (!measured) return 1;
    paired::PrintVerdict("run's own cost", paired::DifferenceSpread(*measured), in.mib <= 200 ? kGoalOverheadS200 : 0,
                         "%+.3f", " s");
    paired::PrintVerdict("(run - waits) / floor", paired::RatioSpread(*measured), in.mib > 200 ? 1 + kGoalShare800 : 0,
                         "%.3f");
    std::printf("peak resident memory of updater %ld KiB (goal <= %ld KiB: %s)\n", peak, kGoalPeakKiB,
                peak <= kGoalPeakKiB ? "met" : "NOT met");
    return 0;
}
