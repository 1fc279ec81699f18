// appliance-sandbox: a person's way into the simulated appliance.
//
//   appliance-sandbox shell            interactive bash inside the sample appliance
//   appliance-sandbox demo [-- ARGS]   run the updater there with ARGS and show what it reports
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kavo/system.h"
#include "patch_manifest.h"
#include "sandbox.h"
#include "updater/result.h"

namespace {

// The installed BIOS as the flasher stand-in sees it.
constexpr const char *kTourBios = "/var/lib/appliance-sandbox/bios.conf";

int Usage()
{
    std::fprintf(stderr,
                 "usage: appliance-sandbox shell\n"
                 "       appliance-sandbox demo [-- UPDATER-ARGS...]\n"
                 "Needs root: it builds a simulated appliance in private namespaces.\n");
    return 2;
}

void PrintBlock(const char *title, const std::string &text)
{
    std::printf("-- %s\n", title);
    if (text.empty()) {
        std::printf("   (none)\n");
        return;
    }
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::printf("   %s\n", text.substr(at, end - at).c_str());
        at = end + 1;
    }
}

// The progress watcher as a person on the appliance runs it.
constexpr const char *kWatcherInside = "/usr/bin/updater-watch";

// Returns once the process sleeps in poll (or has ended, or after two
// seconds): the watcher takes the history log's size, from which it shows
// new lines, before its first wait.
void WaitUntilWaiting(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    for (int i = 0; i < 2000; ++i) {
        std::ifstream file(path);
        std::string first;  // the call it is blocked in, or "running"
        if (!(file >> first)) return;
        const long number = first == "running" ? -1 : std::strtol(first.c_str(), nullptr, 10);
#ifdef SYS_poll
        if (number == SYS_poll) return;
#endif
        if (number == SYS_ppoll) return;
        usleep(1000);
    }
}

// Runs one updater job in the appliance and shows what it reports: the
// watcher follows its progress, message and history lines while it runs;
// then its output, the message files, the syslog lines and the exit code.
// A job of the tour, with what it changes shown before and after it runs.
struct TourJob {
    std::vector<std::string> args;
    const char *szWhat = nullptr;  // the state the job changes, or null
    std::function<std::string(sandbox::Sandbox &)> state;
};

int RunJob(sandbox::Sandbox &box, const TourJob &job, const sandbox::RunOptions &options = {})
{
    const std::vector<std::string> &args = job.args;
    std::string command = box.updaterPath();
    for (const auto &a : args) command += " " + a;
    std::printf("\n== %s\n", command.c_str());
    if (job.szWhat != nullptr) std::printf("-- %s before: %s", job.szWhat, job.state(box).c_str());
    const std::size_t callsBefore = box.calls().size();
    // The updater waits until the watcher is ready, so the watcher shows
    // every history line of the job, the first too.
    sandbox::RunOptions held = options;
    held.held = true;
    const sandbox::Process proc = box.startUpdater(args, held);
    const std::string pid = std::to_string(proc.pid());
    std::printf("-- updater-watch -p %s\n", pid.c_str());
    std::fflush(stdout);
    box.runFunction([&pid, updater = proc.pid()] {
        const pid_t watcher = fork();
        if (watcher == 0) {
            execl(kWatcherInside, "updater-watch", "-p", pid.c_str(), static_cast<char *>(nullptr));
            std::perror(kWatcherInside);
            _exit(127);
        }
        if (watcher > 0) WaitUntilWaiting(watcher);
        kill(updater, SIGCONT);
        if (watcher > 0) waitpid(watcher, nullptr, 0);
        return 0;
    });
    box.release(proc);  // in case the watcher never came up
    const sandbox::RunResult r = box.wait(proc);

    PrintBlock("standard output", r.out);
    if (!r.err.empty()) PrintBlock("standard error", r.err);
    PrintBlock("/tmp/update.message", r.message);
    const bool notice = std::find(args.begin(), args.end(), "-p") != args.end();
    if (notice && box.exists("/tmp/customized_reason")) PrintBlock("/tmp/customized_reason", box.readFile("/tmp/customized_reason"));
    const std::vector<sandbox::Call> calls = box.calls();
    if (calls.size() > callsBefore) {
        std::printf("-- appliance programs it ran\n");
        for (std::size_t i = callsBefore; i < calls.size(); ++i) {
            std::string line = calls[i].program;
            for (const auto &a : calls[i].args) line += " " + a;
            std::printf("   %s\n", line.c_str());
        }
    }
    if (job.szWhat != nullptr) std::printf("-- %s after: %s", job.szWhat, job.state(box).c_str());
    std::printf("-- system log\n");
    if (r.syslog.empty()) std::printf("   (none)\n");
    for (const auto &line : r.syslog)
        std::printf("   %-7s %s: %s\n", sandbox::PriorityName(line.priority), line.ident.c_str(), line.text.c_str());
    const std::string meaning = UPDTResultMeaning(r.exitStatus);
    std::printf("-- exit code %d: %s\n", r.exitStatus,
                r.signaled ? "killed by a signal" : meaning.empty() ? "result code of a check" : meaning.c_str());
    std::fflush(stdout);
    return r.exitStatus;
}

// The sample appliance as the tour wants it: a legacy boot layout whose boot
// loader is older than the patch's, a 3.10.77 kernel and a BIOS with ROM id 305.
sandbox::Appliance TourAppliance()
{
    sandbox::Appliance a = sandbox::SampleAppliance();
    a.uname = sandbox::Appliance::Uname{"x86_64", "3.10.77"};
    a.files[kTourBios] = "rom_id=\"305\"\n";
    sandbox::Partition factory;
    factory.sizeKiB = 16 * 1024;
    factory.files["bzImage"] = std::string(8192, '\x42');
    factory.files["boot/grub/stage2"] = std::string(6000, 'o');
    factory.files["GRUB_VER"] = "GRUB_VERSION=\"3\"\n";
    a.boot1 = factory;
    a.hwVersion = "HXR1200-j\n";
    // A virtualization cluster host: the pre-upgrade hooks run the cluster gate.
    a.files["/usr/kavo/etc/ccc/cccinfo.conf"] = "runccc=\"yes\"\n";
    for (const char *tool : {"/usr/kavo/bin/kavocccupgradeprepare",
                             "/var/packages/Virtualization/target/bin/kavocccupgradeprepare",
                             "/var/packages/Virtualization/target/bin/kavocccguest",
                             "/var/packages/Virtualization/target/bin/kavoccctool"}) {
        a.programs[tool] = {0, ""};
    }
    return a;
}

// The sample patch with localized texts, a newer boot loader and its manifest,
// a BIOS image with ROM id 306, the AMI flasher and its driver.
sandbox::Patch TourPatch()
{
    sandbox::Patch p = sandbox::SamplePatch();
    p.files["texts/enu/strings"] =
        "not_enough_version=\"Please update to %s first.\"\n"
        "incompatible_desc=\"<p>These packages will stop working after the update:</p>\"\n"
        "never_support_desc=\"<p>These packages are not supported by the new version:</p>\"\n"
        "full_volume_desc=\"<p>The volume does not have enough free space.</p>\"\n"
        "confirm_continue=\"Do you want to continue?\"\n";
    p.files["stage2"] = std::string(6000, 'S');
    p.files["GRUB_VER"] = "GRUB_VERSION=\"4\"\n";
    p.files["afulnx_26_64"] = sandbox::File::copyOf("/usr/lib/appliance-sandbox/bios-flasher");
    p.files["amifldrv_mod64_3_10_77.o"] = "\177ELF\nname=amifldrv\n";
    p.files["bios.ROM"] = "rom_id=\"306\"\n";
    return p;
}

// The watcher, built beside the updater, where a person on the appliance finds it.
void InstallWatcher(sandbox::Sandbox &box)
{
    std::ifstream watcher(DEMO_WATCHER, std::ios::binary);
    const std::string program((std::istreambuf_iterator<char>(watcher)), std::istreambuf_iterator<char>());
    if (!watcher || program.empty()) throw std::runtime_error(std::string("cannot read ") + DEMO_WATCHER);
    box.writeFile(kWatcherInside, sandbox::File::executable(program));
}

// The update run's patch: the tour's boot loader and BIOS, new kernel and
// ramdisk images of a few MiB, packages, and (made by UpdatePatchFinish) a
// root-file-system archive and the manifest over every file.
sandbox::Patch UpdatePatch()
{
    sandbox::Patch p = TourPatch();
    p.files["zImage"] = sandbox::SampleBytes(3 << 20, 11);
    p.files["rd.gz"] = sandbox::SampleBytes(2 << 20, 12);
    p.files["grub_cksum.kavo"] = "boot-loader sums of 7.2\n";
    p.files["packages/PhotoStation.spk"] = sandbox::SampleBytes(200 << 10, 13);
    p.files["indexdb.txz"] = sandbox::SampleBytes(64 << 10, 14);
    return p;
}

// The root-file-system archive (text and random data, tar and xz) and the
// patch builder's manifest over every regular file of the patch.
void UpdatePatchFinish(sandbox::Sandbox &box)
{
    const std::string dir = box.patchDir();
    const std::string script = "set -e; mkdir -p /tmp/rootfs/etc /tmp/rootfs/usr/lib; "
                               "seq 1 300000 > /tmp/rootfs/etc/words; "
                               "head -c 2097152 /dev/urandom > /tmp/rootfs/usr/lib/libsample.so; "
                               "tar -C /tmp/rootfs -cf - . | xz -0 > " + dir + "/hda1.tgz";
    if (box.runCommand({"/bin/sh", "-c", script}).exitStatus != 0) throw std::runtime_error("cannot make hda1.tgz");
    const int written = sandbox::WritePatchManifest(box, dir);
    if (written != 0) throw std::runtime_error("cannot write the patch's checksum.kavo");
}

// One line per file: size and a digest of the contents.
std::map<std::string, std::string> Listing(const sandbox::FileTree &tree)
{
    std::map<std::string, std::string> out;
    for (const auto &[path, file] : tree) {
        char line[64];
        std::snprintf(line, sizeof(line), "%9zu bytes  #%016zx", file.contents.size(),
                      std::hash<std::string>{}(file.contents));
        out[path] = line;
    }
    return out;
}

void PrintListing(const char *title, const std::map<std::string, std::string> &listing)
{
    std::printf("-- %s\n", title);
    for (const auto &[path, line] : listing) std::printf("   %-28s %s\n", path.c_str(), line.c_str());
    if (listing.empty()) std::printf("   (empty)\n");
}

// What lies on the volume's top level and in the directories the run makes there.
std::map<std::string, std::string> VolumeListing(sandbox::Sandbox &box, const std::string &volume)
{
    std::map<std::string, std::string> out;
    for (const char *name : {"KavoUpgrade.tar", "KavoUpgrade.tar.gz", "checksum.kavo", "KavoUpgradePackages",
                             "KavoUpgradeIndexdb.txz", "KavoUpgradeKavohdpackImg.txz", "kavob@ckup"}) {
        const std::string path = volume + "/" + name;
        struct stat st;
        if (stat(box.hostPath(path).c_str(), &st) != 0) continue;
        char line[64];
        std::snprintf(line, sizeof(line), S_ISDIR(st.st_mode) ? "directory" : "%9lld bytes",
                      static_cast<long long>(st.st_size));
        out[name] = line;
    }
    return out;
}

// A whole update run of the sample patch, then a run of a patch whose kernel
// image does not match its manifest: five verifications fail and the boot
// partition is rolled back.
void UpdateRunDemo()
{
    std::printf("\n\n==== The update run: the sample patch applied to a fresh appliance ====\n");
    {
        sandbox::Sandbox box(TourAppliance(), UpdatePatch());
        UpdatePatchFinish(box);
        InstallWatcher(box);
        PrintListing("boot partition /dev/kavoboot2 before", Listing(box.partitionFiles("/dev/kavoboot2")));
        std::printf("(two waits of 5 seconds follow: before the images are verified, and after the BIOS flash)\n");
        RunJob(box, {{"-x"}, nullptr, {}});
        PrintListing("boot partition /dev/kavoboot2 after (the patch's images and manifest)",
                     Listing(box.partitionFiles("/dev/kavoboot2")));
        PrintListing("patch images", Listing({{"zImage", box.readFile(box.patchDir() + "/zImage")},
                                              {"rd.gz", box.readFile(box.patchDir() + "/rd.gz")}}));
        PrintListing("/volume1: what the next boot installs", VolumeListing(box, "/volume1"));
        std::printf("-- /volume1/checksum.kavo\n   %s", box.readFile("/volume1/checksum.kavo").c_str());
        std::printf("-- boot loader on the factory partition: %s",
                    box.partitionFile("/dev/kavoboot1", "GRUB_VER").value_or("(none)\n").c_str());
        std::printf("-- the BIOS: %s", box.readFile(kTourBios).c_str());
    }

    std::printf("\n\n==== A failure with its rollback: the patch's zImage does not match its manifest ====\n");
    sandbox::Sandbox box(TourAppliance(), UpdatePatch());
    UpdatePatchFinish(box);
    InstallWatcher(box);
    std::string image = box.readFile(box.patchDir() + "/zImage");
    image[image.size() / 2] ^= 0x5a;  // same size, other bytes: only the checksum tells
    box.writeFile(box.patchDir() + "/zImage", sandbox::File(image));
    const auto before = Listing(box.partitionFiles("/dev/kavoboot2"));
    PrintListing("boot partition /dev/kavoboot2 before", before);
    std::printf("(five verifications, each after a 5-second wait; the clock runs ten times faster here)\n");
    sandbox::RunOptions fast;
    fast.env = {{"LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"}, {"FAKETIME", "+0 x10"}};
    RunJob(box, {{"-x"}, nullptr, {}}, fast);
    const auto after = Listing(box.partitionFiles("/dev/kavoboot2"));
    PrintListing("boot partition /dev/kavoboot2 after the rollback", after);
    std::printf("-- the boot partition is %s\n",
                after == before ? "byte for byte as it was before the run" : "NOT as it was before the run");
    PrintListing("/volume1 (staged files and the backup removed)", VolumeListing(box, "/volume1"));
}

// The single jobs, one after the other, in one appliance.
void JobsDemo()
{
    sandbox::Sandbox box(TourAppliance(), TourPatch());
    InstallWatcher(box);
    std::printf("Sample appliance (HXR 7.1-42661, /dev/md0 system partition, /volume1); patch in %s\n",
                box.patchDir().c_str());
    std::fflush(stdout);  // the jobs below run in forked children

    // The patch builder's manifest over the files the jobs verify.
    const std::string dir = box.patchDir();
    const int written = box.runFunction([&] {
        const char *names[] = {"VERSION", "stage2", "GRUB_VER"};
        return KAVOChecksumManifestWrite(dir.c_str(), names, 3, 0, nullptr) == 0 ? 0 : 1;
    });
    if (written != 0) throw std::runtime_error("cannot write the sample patch's checksum.kavo");

    std::printf("The single jobs, one after the other; the update run follows.\n"
                "Each is followed by updater-watch; jobs other than the update run write no progress record\n"
                "except on an option error.\n");
    auto bootLoader = [](sandbox::Sandbox &b) {
        return b.partitionFile("/dev/kavoboot1", "GRUB_VER").value_or("(none)\n");
    };
    auto bios = [](sandbox::Sandbox &b) { return b.readFile(kTourBios); };
    const std::vector<TourJob> jobs = {
        {{"-h"}, nullptr, {}},                 // identification and usage
        {{"-p"}, nullptr, {}},                 // incompatible-package notice for the user
        {{"-k", "pre"}, nullptr, {}},          // pre-upgrade hooks: the virtualization cluster gate decides
        {{"-f", dir}, "boot loader on the factory partition", bootLoader},  // 3 -> 4, verified
        {{"-b", dir}, "BIOS", bios},                                        // ROM id 305 -> 306, AMI flasher
        {{"-k", "middle"}, nullptr, {}},       // an option error
    };
    for (const auto &job : jobs) RunJob(box, job);
    std::fflush(stdout);
}

int Demo(const std::vector<std::string> &args)
{
    if (!args.empty()) {
        // Once, with the caller's arguments, on the update run's patch.
        sandbox::Sandbox box(TourAppliance(), UpdatePatch());
        UpdatePatchFinish(box);
        InstallWatcher(box);
        std::printf("Sample appliance (HXR 7.1-42661, /dev/md0 system partition, /volume1); patch in %s\n",
                    box.patchDir().c_str());
        std::fflush(stdout);
        RunJob(box, {args, nullptr, {}});
        return 0;
    }
    JobsDemo();
    UpdateRunDemo();
    return 0;
}

int Shell()
{
    sandbox::Sandbox box(sandbox::SampleAppliance(), sandbox::SamplePatch());
    std::printf("Sample appliance at %s (this process's namespace only).\n"
                "Patch directory: %s. Syslog lines are shown when the shell exits.\n",
                box.root().c_str(), box.patchDir().c_str());
    std::fflush(stdout);
    // The shell shares this terminal: it runs in the foreground, chrooted.
    const int rc = box.runFunction(
        [] {
            // --norc: the machine's own start files would set another prompt.
            char bash[] = "/bin/bash", norc[] = "--norc", interactive[] = "-i";
            char *argv[] = {bash, norc, interactive, nullptr};
            setenv("PS1", "appliance:\\w# ", 1);
            setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
            setenv("HOME", "/root", 1);
            execv(bash, argv);
            std::perror("bash");
            return 127;
        },
        box.patchDir());
    for (const auto &line : box.syslog())
        std::printf("%-7s %s: %s\n", sandbox::PriorityName(line.priority), line.ident.c_str(), line.text.c_str());
    return rc;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return Usage();
    // Line by line, also into a pipe: the sandbox forks, and a child must not
    // inherit text still waiting in the buffer.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string command = argv[1];
    try {
        if (command == "shell" && argc == 2) return Shell();
        if (command == "demo") {
            std::vector<std::string> args;
            int i = 2;
            if (i < argc && std::strcmp(argv[i], "--") == 0) ++i;
            for (; i < argc; ++i) args.emplace_back(argv[i]);
            return Demo(args);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "appliance-sandbox: %s\n", e.what());
        return 1;
    }
    return Usage();
}
