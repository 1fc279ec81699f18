// appliance-sandbox: a person's way into the simulated appliance.
//
//   appliance-sandbox shell            interactive bash in the appliance of the demo's update run
//   appliance-sandbox demo [-- ARGS]   run the updater there with ARGS and show what it reports
//                                      (and exit with its code)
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
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kavo/signature.h"
#include "kavo/system.h"
#include "sandbox.h"
#include "tour.h"
#include "updater/result.h"

namespace {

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
            execl(tour::kWatcherInside, "updater-watch", "-p", pid.c_str(), static_cast<char *>(nullptr));
            std::perror(tour::kWatcherInside);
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
    if (notice && box.exists("/tmp/customized_reason"))
        PrintBlock("/tmp/customized_reason", box.readFile("/tmp/customized_reason"));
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
    const std::string meaning = tour::JobMeaning(args, r.exitStatus);
    std::printf("-- exit code %d: %s\n", r.exitStatus,
                r.signaled        ? "killed by a signal"
                : meaning.empty() ? "result code of a check"
                                  : meaning.c_str());
    std::fflush(stdout);
    return r.exitStatus;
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

// The preflight check on the patch: every gate's verdict as a table, and the
// exit code the updater would end with.
void RunCheck(sandbox::Sandbox &box)
{
    std::printf("\n== %s %s\n", tour::kCheckInside, box.patchDir().c_str());
    const sandbox::RunResult r = box.runCommand({tour::kCheckInside, box.patchDir()});
    std::printf("%s", r.out.c_str());
    if (!r.err.empty()) PrintBlock("standard error", r.err);
    std::printf("-- exit code %d; it changed nothing and logged nothing (%zu syslog lines)\n", r.exitStatus,
                r.syslog.size());
}

// A patch whose VERSION, edited after its manifest was made, names another
// model and a root file system too large for the system partition: the check
// tells all three refusals, the updater stops at the first.
void ThreeGatesDemo()
{
    std::printf("\n\n==== A patch that fails three gates: the check tells all, the updater the first ====\n");
    const std::unique_ptr<sandbox::Sandbox> run = tour::UpdateRunSandbox();
    sandbox::Sandbox &box = *run;
    const std::string path = box.patchDir() + "/VERSION";
    std::string version = box.readFile(path);
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"unique=\"", "unique=\"kavo_arm_nx350_"},
                                   {"\nextractsize=\"", "\nextractsize=\"99"}}) {
        const std::size_t at = version.find(from);
        if (at != std::string::npos) version.replace(at, from.size(), to);
    }
    box.writeFile(path, sandbox::File(version));
    RunCheck(box);
    RunJob(box, {{"-x"}, nullptr, {}});
}

// A whole update run of the sample patch, then a run of a patch whose kernel
// image does not match its manifest: five verifications fail and the boot
// partition is rolled back.
void UpdateRunDemo()
{
    std::printf("\n\n==== The update run: the sample patch applied to a fresh appliance ====\n");
    {
        const std::unique_ptr<sandbox::Sandbox> run = tour::UpdateRunSandbox();
        sandbox::Sandbox &box = *run;
        PrintListing("boot partition /dev/kavoboot2 before", Listing(box.partitionFiles("/dev/kavoboot2")));
        std::printf("-- first the preflight check: every gate judged at once, nothing changed\n");
        RunCheck(box);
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
        std::printf("-- the BIOS: %s", box.readFile(tour::kBiosConf).c_str());
    }

    std::printf("\n\n==== A failure with its rollback: the patch's zImage does not match its manifest ====\n");
    const std::unique_ptr<sandbox::Sandbox> run = tour::UpdateRunSandbox();
    sandbox::Sandbox &box = *run;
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

// A command run inside, shown with its output and exit status.
int Shown(sandbox::Sandbox &box, const std::vector<std::string> &argv)
{
    std::string line = "$";
    for (const auto &a : argv) line += " " + a;
    std::printf("%s\n", line.c_str());
    const sandbox::RunResult r = box.runCommand(argv);
    for (const std::string *text : {&r.out, &r.err}) {
        std::size_t start = 0;
        for (std::size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
            std::printf("   %s\n", text->substr(start, end - start).c_str());
        }
    }
    std::printf("   (exit status %d)\n", r.exitStatus);
    std::fflush(stdout);
    return r.exitStatus;
}

// The update run's appliance with a builder's key made now, its public key
// installed as the appliance's patch key, and the patch signed with it.
std::unique_ptr<sandbox::Sandbox> SignedPatchSandbox()
{
    std::unique_ptr<sandbox::Sandbox> run = tour::UpdateRunSandbox();
    const std::string dir = run->patchDir(), key = "/tmp/builder.key";
    const std::string pub = std::string(KAVO_PATCH_KEY_DIR) + "/builder.pem";
    const std::vector<std::vector<std::string>> setUp = {
        {"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", key},
        {"/bin/mkdir", "-p", "-m", "0755", KAVO_PATCH_KEY_DIR},
        {"/usr/bin/openssl", "pkey", "-in", key, "-pubout", "-out", pub},
        {tour::kManifestToolInside, "sign", "--key", key, dir},
    };
    for (const auto &argv : setUp) {
        if (Shown(*run, argv) != 0) throw std::runtime_error("cannot sign the sample patch");
    }
    return run;
}

// A signed patch applied, then a fresh signed patch with one byte changed:
// both the caller's check and the updater refuse it.
void SignedPatchDemo()
{
    const std::vector<std::string> verify = {tour::kManifestToolInside, "verify", "--keys", KAVO_PATCH_KEY_DIR,
                                             "/volume1/@autoupdate"};
    std::printf("\n\n==== Signed patches: the appliance holds a patch key ====\n");
    {
        const std::unique_ptr<sandbox::Sandbox> run = SignedPatchSandbox();
        sandbox::Sandbox &box = *run;
        Shown(box, {"/usr/bin/head", "-n", "3", box.patchDir() + "/" + KAVO_SIGNED_MANIFEST_FILE});
        Shown(box, {"/bin/cat", box.patchDir() + "/" + KAVO_SIGNATURE_FILE});
        std::printf("-- the caller verifies with the installed tool, then starts the patch's updater\n");
        Shown(box, verify);
        RunJob(box, {{"-x"}, nullptr, {}});
    }

    std::printf("\n\n==== A signed patch with one byte of rd.gz changed after signing ====\n");
    const std::unique_ptr<sandbox::Sandbox> run = SignedPatchSandbox();
    sandbox::Sandbox &box = *run;
    std::string image = box.readFile(box.patchDir() + "/rd.gz");
    image[image.size() / 2] ^= 0x01;
    box.writeFile(box.patchDir() + "/rd.gz", sandbox::File(image));
    const auto before = Listing(box.partitionFiles("/dev/kavoboot2"));
    Shown(box, verify);
    std::printf("-- a caller that skipped the check: the updater refuses before it changes anything\n");
    RunJob(box, {{"-x"}, nullptr, {}});
    std::printf("-- the boot partition is %s\n", Listing(box.partitionFiles("/dev/kavoboot2")) == before
                                                     ? "byte for byte as it was before the run"
                                                     : "NOT as it was before the run");
    PrintListing("/volume1 (nothing staged)", VolumeListing(box, "/volume1"));
}

// The single jobs, one after the other, in one appliance.
void JobsDemo()
{
    sandbox::Sandbox box(tour::TourAppliance(), tour::TourPatch());
    tour::InstallTools(box);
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

    std::printf(
        "The single jobs, one after the other; the update run follows.\n"
        "Each is followed by updater-watch; jobs other than the update run write no progress record\n"
        "except on an option error.\n");
    auto bootLoader = [](sandbox::Sandbox &b) {
        return b.partitionFile("/dev/kavoboot1", "GRUB_VER").value_or("(none)\n");
    };
    auto bios = [](sandbox::Sandbox &b) { return b.readFile(tour::kBiosConf); };
    const std::vector<TourJob> jobs = {
        {{"-h"}, nullptr, {}},         // identification and usage
        {{"-p"}, nullptr, {}},         // incompatible-package notice for the user
        {{"-k", "pre"}, nullptr, {}},  // pre-upgrade hooks: the virtualization cluster gate decides
        {{"-f", dir}, "boot loader on the factory partition", bootLoader},  // 3 -> 4, verified
        {{"-b", dir}, "BIOS", bios},                                        // ROM id 305 -> 306, AMI flasher
        {{"-k", "middle"}, nullptr, {}},                                    // an option error
    };
    for (const auto &job : jobs) RunJob(box, job);
    std::fflush(stdout);
}

int Demo(const std::vector<std::string> &args)
{
    if (!args.empty()) {
        // Once, with the caller's arguments, on the update run's patch.
        const std::unique_ptr<sandbox::Sandbox> run = tour::UpdateRunSandbox();
        sandbox::Sandbox &box = *run;
        std::printf("Sample appliance (HXR 7.1-42661, /dev/md0 system partition, /volume1); patch in %s\n",
                    box.patchDir().c_str());
        std::fflush(stdout);
        // Its exit code is the updater's, for a script that wraps the demo.
        return RunJob(box, {args, nullptr, {}});
    }
    JobsDemo();
    UpdateRunDemo();
    ThreeGatesDemo();
    SignedPatchDemo();
    return 0;
}

int Shell()
{
    const std::unique_ptr<sandbox::Sandbox> run = tour::UpdateRunSandbox();
    sandbox::Sandbox &box = *run;
    std::printf(
        "Sample appliance at %s (this process's namespace only).\n"
        "Patch directory: %s, the update run's whole patch of the demo (images, archive, manifest).\n"
        "On the PATH: updater (starts the patch's), updater-watch, kavo-manifest.\n"
        "Try: updater & updater-watch -p $!   (an update run: two waits of 5 seconds)\n"
        "Syslog lines are shown when the shell exits.\n",
        box.root().c_str(), box.patchDir().c_str());
    std::fflush(stdout);
    // The shell shares this terminal: it runs in the foreground, chrooted.
    const int rc = box.runFunction(
        [] {
            // --norc: the machine's own start files would set another prompt.
            char bash[] = "/bin/bash", norc[] = "--norc", interactive[] = "-i";
            char *argv[] = {bash, norc, interactive, nullptr};
            setenv("PS1", "appliance:\\w# ", 1);
            setenv("PATH", tour::kShellPath, 1);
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
