/*
 * Builds the tour's appliance and patches on top of the sandbox samples, installs the tour's tools
 * into a Sandbox, and explains an updater exit status. UpdateRunSandbox shows the order the steps
 * need: the Sandbox is made from TourAppliance and UpdatePatch, FinishUpdatePatch then adds the
 * archive and the manifest inside it, and InstallTools writes the programs last. JobMeaning walks
 * the result table: JobOf picks the job from the arguments, SuccessOf describes a zero status, and
 * OptionOf feeds CausesFor, which uses Fits to keep only the causes that name no option or the
 * job's own.
 */
#include "tour.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "patch_manifest.h"
#include "updater/result.h"

namespace tour {

namespace {

// A built program's bytes, to be put into the appliance.
std::string ReadProgram(const char *szPath)
{
    // An unreadable or empty file throws, so a tool missing from the build stops the tour before
    // the sandbox receives a broken program.
    std::ifstream file(szPath, std::ios::binary);
    const std::string program((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file || program.empty()) throw std::runtime_error(std::string("cannot read ") + szPath);
    return program;
}

// The job the updater's options select, in the order its run start chooses.
enum class Job { Update, Usage, Bios, Factory, DiskVersion, RecoverPatch, Notice, PreHooks, PostHooks };

Job JobOf(const std::vector<std::string> &args)
{
    // Options in this set consume a value, taken from the rest of the same argument or else from
    // the next argument; every other letter is a flag.
    constexpr std::string_view kWithArgument = "vrdafbkl";
    bool disk = false, recover = false, notice = false, pre = false, post = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') continue;
        for (std::size_t at = 1; at < arg.size(); ++at) {
            const char option = arg[at];
            // Flags may be bundled: "-ph" notes the notice job and then returns Usage at 'h'.
            if (kWithArgument.find(option) == std::string_view::npos) {
                if (option == 'h') return Job::Usage;
                notice = notice || option == 'p';
                continue;
            }
            // A value ends the argument: "-vd" gives option 'v' the value "d" and does not select
            // the disk job, while "-k pre" takes "pre" from the next argument.
            std::string value = arg.substr(at + 1);
            if (value.empty() && i + 1 < args.size()) value = args[++i];
            // -h, -b and -f return at once; the other jobs are only noted here and settled by
            // priority after every argument is read, so "-p -k post" gives Notice.
            if (option == 'b') return Job::Bios;
            if (option == 'f') return Job::Factory;
            disk = disk || option == 'd';
            recover = recover || option == 'a';
            pre = pre || (option == 'k' && value == "pre");
            post = post || (option == 'k' && value == "post");
            break;
        }
    }
    // When several are given, the priority is disk version, recover patch, notice, pre hooks, post
    // hooks, and then the update run.
    if (disk) return Job::DiskVersion;
    if (recover) return Job::RecoverPatch;
    if (notice) return Job::Notice;
    if (pre) return Job::PreHooks;
    if (post) return Job::PostHooks;
    return Job::Update;
}

// What success is for each job.
const char *SuccessOf(Job job)
{
    switch (job) {
    case Job::Usage:
        return "the identification line and the usage printed";
    case Job::Bios:
        return "the BIOS job is done (flashed when the patch's BIOS is another)";
    case Job::Factory:
        return "the factory partition's boot loader is up to date and verified";
    case Job::DiskVersion:
        return "the system on disk may take this patch";
    case Job::RecoverPatch:
        return "the recover patch verifies";
    case Job::Notice:
        return "the customized reason is empty: no notice to show the user";
    case Job::PreHooks:
        return "the pre-upgrade hooks let the update go on";
    case Job::PostHooks:
        return "the post-upgrade hooks ran";
    case Job::Update:
        break;
    }
    return "the update run succeeded";
}

// The option that selects the job ('\0': the update run).
char OptionOf(Job job)
{
    switch (job) {
    case Job::Usage:
        return 'h';
    case Job::Bios:
        return 'b';
    case Job::Factory:
        return 'f';
    case Job::DiskVersion:
        return 'd';
    case Job::RecoverPatch:
        return 'a';
    case Job::Notice:
        return 'p';
    case Job::PreHooks:
    case Job::PostHooks:
        return 'k';
    case Job::Update:
        break;
    }
    return '\0';
}

// A cause in the result table that names a job does so by its option ("-d
// outside a network installation", "... (-a)"). It fits a job when it names
// no job or that one.
bool Fits(std::string_view cause, char option)
{
    bool namesAJob = false;
    // A '-' names a job only when it starts a word (string start, space or '(' before it), a
    // lowercase letter follows it, and the word ends right after that letter (string end, space or
    // ')'). "-d outside a network installation" names d, so it fits 'd' but not 'a', while
    // "non-zero" names nothing.
    for (std::size_t at = cause.find('-'); at != std::string_view::npos; at = cause.find('-', at + 1)) {
        const bool wordStart = at == 0 || cause[at - 1] == ' ' || cause[at - 1] == '(';
        const bool letter = at + 1 < cause.size() && cause[at + 1] >= 'a' && cause[at + 1] <= 'z';
        const bool wordEnd = at + 2 == cause.size() || cause[at + 2] == ' ' || cause[at + 2] == ')';
        if (!wordStart || !letter || !wordEnd) continue;
        if (cause[at + 1] == option) return true;
        namesAJob = true;
    }
    // The update run passes '\0', which no letter equals, so for it only causes that name no
    // option fit.
    return !namesAJob;
}

// A row's meaning with only the causes (separated by "; ") that fit the job;
// all of them when none does.
std::string CausesFor(std::string_view meaning, char option)
{
    std::string fitting;
    // Using <= lets an empty meaning, or one that ends in "; ", still yield a final empty cause;
    // at = end + 2 going past the size ends the loop.
    for (std::size_t at = 0; at <= meaning.size();) {
        std::size_t end = meaning.find("; ", at);
        if (end == std::string_view::npos) end = meaning.size();
        const std::string_view cause = meaning.substr(at, end - at);
        // For "old system (-d); no space" and option 'a', only "no space" is kept; for option 'd',
        // both causes are kept.
        if (Fits(cause, option)) fitting += (fitting.empty() ? "" : "; ") + std::string(cause);
        at = end + 2;
    }
    return fitting.empty() ? std::string(meaning) : fitting;
}

}  // namespace

sandbox::Appliance TourAppliance()
{
    sandbox::Appliance a = sandbox::SampleAppliance();
    // The release matches the 3_10_77 in the name of the driver file that TourPatch adds.
    a.uname = sandbox::Appliance::Uname{"x86_64", "3.10.77"};
    a.files[kBiosConf] = "rom_id=\"305\"\n";
    sandbox::Partition factory;
    // 16 * 1024 KiB makes a 16 MiB factory partition.
    factory.sizeKiB = 16 * 1024;
    factory.files["bzImage"] = std::string(8192, '\x42');
    factory.files["boot/grub/stage2"] = std::string(6000, 'o');
    // Boot-loader version 3 here, against 4 in TourPatch, is what makes the factory partition's
    // boot loader the older one.
    factory.files["GRUB_VER"] = "GRUB_VERSION=\"3\"\n";
    a.boot1 = factory;
    a.hwVersion = "HXR1200-j\n";
    // A virtualization cluster host: the pre-upgrade hooks run the cluster gate.
    a.files["/usr/kavo/etc/ccc/cccinfo.conf"] = "runccc=\"yes\"\n";
    for (const char *tool :
         {"/usr/kavo/bin/kavocccupgradeprepare", "/var/packages/Virtualization/target/bin/kavocccupgradeprepare",
          "/var/packages/Virtualization/target/bin/kavocccguest",
          "/var/packages/Virtualization/target/bin/kavoccctool"}) {
        a.programs[tool] = {0, ""};
    }
    return a;
}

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

sandbox::Patch UpdatePatch()
{
    sandbox::Patch p = TourPatch();
    // The shifts give the sizes: 3 << 20 is 3 MiB, 2 << 20 is 2 MiB, 200 << 10 is 200 KiB and 64
    // << 10 is 64 KiB.
    p.files["zImage"] = sandbox::SampleBytes(3 << 20, 11);
    p.files["rd.gz"] = sandbox::SampleBytes(2 << 20, 12);
    p.files["grub_cksum.kavo"] = "boot-loader sums of 7.2\n";
    p.files["packages/PhotoStation.spk"] = sandbox::SampleBytes(200 << 10, 13);
    p.files["indexdb.txz"] = sandbox::SampleBytes(64 << 10, 14);
    return p;
}

void FinishUpdatePatch(sandbox::Sandbox &box)
{
    const std::string dir = box.patchDir();
    // set -e stops the script at the first failing command; the archive holds a large text file of
    // counted lines and 2097152 bytes (2 MiB) of random data.
    const std::string script =
        "set -e; mkdir -p /tmp/rootfs/etc /tmp/rootfs/usr/lib; "
        "seq 1 300000 > /tmp/rootfs/etc/words; "
        "head -c 2097152 /dev/urandom > /tmp/rootfs/usr/lib/libsample.so; "
        "tar -C /tmp/rootfs -cf - . | xz -0 > " +
        dir +
        "/hda1.tgz; "
        "rm -rf /tmp/rootfs";
    if (box.runCommand({"/bin/sh", "-c", script}).exitStatus != 0) throw std::runtime_error("cannot make hda1.tgz");
    // The manifest is written after the archive so that its checksums also cover hda1.tgz.
    if (sandbox::WritePatchManifest(box, dir) != 0) throw std::runtime_error("cannot write the patch's checksum.kavo");
}

void InstallTools(sandbox::Sandbox &box)
{
    box.writeFile(kWatcherInside, sandbox::File::executable(ReadProgram(TOUR_WATCHER)));
    box.writeFile(kManifestToolInside, sandbox::File::executable(ReadProgram(TOUR_MANIFEST_TOOL)));
    box.writeFile(kCheckInside, sandbox::File::executable(ReadProgram(TOUR_CHECK)));
    // exec: the updater keeps the process, so "$!" after "updater &" is its pid.
    box.writeFile(kUpdaterByName, sandbox::File::executable("#!/bin/sh\nexec " + box.updaterPath() + " \"$@\"\n"));
}

std::unique_ptr<sandbox::Sandbox> UpdateRunSandbox()
{
    // The patch is finished inside the new sandbox, after construction, so the manifest covers
    // what box.patchDir holds.
    auto box = std::make_unique<sandbox::Sandbox>(TourAppliance(), UpdatePatch());
    FinishUpdatePatch(*box);
    InstallTools(*box);
    return box;
}

std::string JobMeaning(const std::vector<std::string> &args, int status)
{
    const Job job = JobOf(args);
    std::string meaning;
    for (const UPDT_RESULT_INFO &result : kUpdtResults) {
        // Only the low byte is compared because an exit status keeps just eight bits: a table code
        // of 0x102 and a status of 2 both give 2.
        if ((result.code & 0xFF) != (status & 0xFF)) continue;
        // Several table rows can share a low byte; all of them are listed, joined by "; or ".
        if (!meaning.empty()) meaning += "; or ";
        meaning += std::string(result.szName) + ": " +
                   (result.code == UPDT_OK ? SuccessOf(job) : CausesFor(result.szMeaning, OptionOf(job)));
    }
    return meaning;
}

}  // namespace tour
