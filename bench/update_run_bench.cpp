// A whole update run (updater -x) of a synthetic patch in the appliance
// sandbox, against the floor: the same external work done directly by a shell
// script in a sandbox like it (the old images backed up, the new ones copied to
// the boot partition, sync, unmount and mount, the checksum program over the
// installed images, the recover patch copied to the system partition, "xz -cd"
// to the volume, the checksum of the result).
//
// The run's own cost is its wall time minus the mandated waits (one 5-second
// wait before the images are verified; the BIOS needs no flash here) minus
// the floor. Goals: at most 0.15 s at 200 MiB unpacked, at most 3 % of the
// floor at 800 MiB; peak resident memory of the updater at most 8 MiB
// (VmHWM, read while it runs). Best of the rounds, the two alternating.
//
//     update_run_bench [MIB [ROUNDS]]   (default 200 2; needs root)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kavo/system.h"
#include "sandbox.h"
#include "synthetic_rootfs.h"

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

// The external work of the run, done directly.
constexpr const char *kFloorScript = R"(set -e
P=/volume1/@autoupdate
mkdir -p /tmp/bootmnt /volume1/kavob@ckup /tmpRoot
mount /dev/kavoboot2 /tmp/bootmnt
cp -f /tmp/bootmnt/zImage /tmp/bootmnt/rd.gz /tmp/bootmnt/VERSION /volume1/kavob@ckup/
cp -f $P/zImage $P/rd.gz $P/grub_cksum.kavo /tmp/bootmnt/
rm -f /tmp/bootmnt/VERSION
sync
umount /tmp/bootmnt
mount /dev/kavoboot2 /tmp/bootmnt
cd /tmp/bootmnt
for f in zImage rd.gz grub_cksum.kavo; do /usr/bin/cksum -o 3 $f > /dev/null; done
cd /
umount /tmp/bootmnt
mount /dev/md0 /tmpRoot
mkdir -p /tmpRoot/.kavo/patch
cp -f $P/VERSION $P/zImage $P/rd.gz $P/grub_cksum.kavo $P/afulnx_26_64 $P/amifldrv_mod64_3_10_77.o $P/bios.ROM $P/updater /tmpRoot/.kavo/patch/
umount /tmpRoot
xz -cd $P/hda1.tgz > /volume1/KavoUpgrade.tar
cd /volume1 && /usr/bin/cksum -o 3 KavoUpgrade.tar > /dev/null
)";

std::optional<double> TimeFloor(const Inputs &in)
{
    sandbox::Sandbox box(BenchAppliance(in.mib), BenchPatch(in));
    if (!WriteManifest(box)) return std::nullopt;
    const auto start = Clock::now();
    const sandbox::RunResult r = box.runCommand({"/bin/sh", "-c", kFloorScript});
    const double s = Seconds(Clock::now() - start);
    if (r.exitStatus != 0) {
        std::fprintf(stderr, "floor script failed: %s\n", r.err.c_str());
        return std::nullopt;
    }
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

}  // namespace

int main(int argc, char **argv)
{
    // Line by line: the sandbox forks, and a child must not inherit buffered text.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Inputs in;
    in.mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    std::printf("update run of a patch with 5 and 20 MiB images and a %zu MiB root file system (unpacked)\n", in.mib);
    if (!in.Make()) {
        std::perror("update_run_bench: making the patch");
        return 1;
    }
    double floor = 1e9, run = 1e9;
    long peak = 0;
    for (int i = 0; i < rounds; ++i) {
        const std::optional<double> f = TimeFloor(in);
        const std::optional<RunTime> r = TimeRun(in);
        if (!f || !r) return 1;
        std::printf("round %d: floor %.3f s, run %.3f s (peak %ld KiB)\n", i + 1, *f, r->seconds, r->peakKiB);
        floor = std::min(floor, *f);
        run = std::min(run, r->seconds);
        peak = std::max(peak, r->peakKiB);
    }
    const double overhead = run - kMandatedWaitS - floor;
    std::printf("best floor %.3f s, best run %.3f s, mandated waits %.1f s\n", floor, run, kMandatedWaitS);
    std::printf("run's own cost %.3f s = %.1f %% of the floor\n", overhead, 100.0 * overhead / floor);
    if (in.mib <= 200) {
        std::printf("goal at 200 MiB: <= %.2f s: %s\n", kGoalOverheadS200,
                    overhead <= kGoalOverheadS200 ? "met" : "NOT met");
    } else {
        std::printf("goal at 800 MiB: <= %.0f %% of the floor: %s\n", 100 * kGoalShare800,
                    overhead <= kGoalShare800 * floor ? "met" : "NOT met");
    }
    std::printf("peak resident memory of updater %ld KiB (goal <= %ld KiB: %s)\n", peak, kGoalPeakKiB,
                peak <= kGoalPeakKiB ? "met" : "NOT met");
    return 0;
}
