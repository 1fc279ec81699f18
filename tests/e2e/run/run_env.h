// The appliance a whole update run is tried on: an HXR 7.1 machine with a
// boot partition holding its images and manifest, a legacy factory partition
// whose boot loader needs no change, an installed BIOS the patch's image
// matches, the disks' system partition and /volume1; and a patch for 7.2 with
// new images, a root-file-system archive made with tar and xz, packages, the
// AMI flasher stand-in, and a manifest over every file written by the
// library's writer. Cases change what differs through callbacks.
//
// The updater runs under strace, which keeps every progress record it
// writes, and with a clock 20 times faster (libfaketime) so that the run's
// five-second waits pass quickly.
#pragma once

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "checks/updater_recover.h"
#include "firmware/updater_verify.h"
#include "kavo/system.h"
#include "sandbox.h"
#include "sandbox/boot_probe.h"
#include "sandbox/patch_manifest.h"

namespace run_env {

inline constexpr const char *kPatchDir = "/volume1/@autoupdate";
inline constexpr const char *kUnique = "kavo_x86_64_hxr1200";
inline constexpr const char *kBiosConf = "/var/lib/appliance-sandbox/bios.conf";
inline constexpr const char *kFlasherStandIn = "/usr/lib/appliance-sandbox/bios-flasher";
inline constexpr const char *kProgressTrace = "/tmp/.progress-trace";
inline constexpr const char *kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

inline std::string Bytes(std::size_t size, unsigned seed) { return sandbox::SampleBytes(size, seed); }

inline std::string SystemVersion(int build)
{
    return "majorversion=\"7\"\nminorversion=\"1\"\nproductversion=\"7.1\"\nbuildphase=\"GM\"\nbuildnumber=\"" +
           std::to_string(build) + "\"\nsmallfixnumber=\"0\"\n";
}

inline std::string PatchVersion(const std::string &unique = kUnique)
{
    return "majorversion=\"7\"\nminorversion=\"2\"\nproductversion=\"7.2\"\nbuildphase=\"GM\"\n"
           "buildnumber=\"43200\"\nsmallfixnumber=\"0\"\nunique=\"" +
           unique +
           "\"\nextractsize=\"2048\"\npackageextractsize=\"64\"\nindexdbextractsize=\"16\"\n"
           "kavohdpackimgextractsize=\"16\"\n";
}

inline sandbox::Appliance BaseAppliance()
{
    sandbox::Appliance a = sandbox::SampleAppliance();
    a.files["/etc.defaults/VERSION"] = SystemVersion(42661);
    a.installFlag.reset();  // a FIFO counts the boot-device jobs
    a.uname = sandbox::Appliance::Uname{"x86_64", "3.10.77"};
    a.files[kBiosConf] = "rom_id=\"306\"\n";
    a.hwVersion = "HXR1200\n";
    a.productName = "HXR1200\n";

    sandbox::Partition factory;
    factory.sizeKiB = 8 * 1024;
    factory.files["bzImage"] = Bytes(8192, 1);
    factory.files["boot/grub/stage2"] = Bytes(6000, 2);
    factory.files["boot/grub/grub.conf"] = "timeout=3\n";
    factory.files["GRUB_VER"] = "GRUB_VERSION=\"4\"\n";
    a.boot1 = factory;

    sandbox::Partition boot;
    boot.sizeKiB = 8 * 1024;
    boot.files["zImage"] = Bytes(40000, 3);
    boot.files["rd.gz"] = Bytes(20000, 4);
    boot.files["grub_cksum.kavo"] = "old boot-loader sums\n";
    boot.files["VERSION"] = SystemVersion(42661);
    boot.files["checksum.kavo"] = "1 40000 zImage 0 0\n";
    a.boot2 = boot;
    return a;
}

inline sandbox::Patch BasePatch()
{
    sandbox::Patch p;
    p.dir = kPatchDir;
    p.files["VERSION"] = PatchVersion();
    p.files["zImage"] = Bytes(48000, 5);
    p.files["rd.gz"] = Bytes(24000, 6);
    p.files["grub_cksum.kavo"] = "new boot-loader sums\n";
    p.files["afulnx_26_64"] = sandbox::File::copyOf(kFlasherStandIn);
    p.files["amifldrv_mod64_3_10_77.o"] = "\177ELF\nname=amifldrv\n";
    p.files["bios.ROM"] = "rom_id=\"306\"\n";
    p.files["packages/demo.spk"] = Bytes(3000, 7);
    p.files["indexdb.txz"] = Bytes(2000, 8);
    p.files["kavohdpack_img.txz"] = Bytes(2000, 9);
    return p;
}

// The tar archive packed into the patch's "hda1.tgz" (xz-compressed).
inline constexpr const char *kArchiveSource = "/tmp/.rootfs.tar";

inline std::vector<std::string> Split(const std::string &text, char sep = '\n')
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, sep)) out.push_back(item);
    return out;
}

// Same size, other bytes: only the checksum tells.
inline void Spoil(sandbox::Sandbox &box, const std::string &inside)
{
    std::string contents = box.readFile(inside);
    contents[contents.size() / 2] ^= 0x5a;
    box.writeFile(inside, sandbox::File(contents));
}

// The patch's manifest without the line of the file.
inline void DropManifestLine(sandbox::Sandbox &box, const std::string &name)
{
    const std::string path = std::string(kPatchDir) + "/checksum.kavo";
    std::string kept;
    for (const std::string &line : Split(box.readFile(path))) {
        if (line.find(" " + name + " ") == std::string::npos) kept += line + "\n";
    }
    box.writeFile(path, sandbox::File(kept));
}

// The volume the arguments name with -v or -r, or "/volume1".
inline std::string VolumeOf(const std::vector<std::string> &args)
{
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-v" || args[i] == "-r") return args[i + 1];
    }
    return "/volume1";
}

// What a case changes, and how the updater is started.
struct Given {
    std::function<void(sandbox::Appliance &)> appliance = {};
    std::function<void(sandbox::Patch &)> patch = {};
    // After the archive and the manifest are made, before the run.
    std::function<void(sandbox::Sandbox &)> before = {};
    std::vector<std::string> args = {};
    bool withArchive = true;
    bool withManifest = true;               // false: the patch brings its own "checksum.kavo"
    bool trace = true;                      // keep every progress record (strace)
    std::string cwd = {};                   // "" = the patch directory
    std::vector<std::string> command = {};  // instead of the updater at its path: this argv
    // With trace: this strace command line (without "--") instead of the one
    // that keeps the progress records.
    std::vector<std::string> tracer = {};
};

// Runs the updater without the capabilities that let root into any
// directory, so the permissions of the start directory count.
inline Given WithoutDirectoryOverride(mode_t startMode)
{
    Given g;
    g.patch = [](sandbox::Patch &p) { p.files["noflashupdate"] = ""; };
    g.before = [startMode](sandbox::Sandbox &box) {
        const std::string start = box.hostPath("/volume1/start");
        mkdir(start.c_str(), 0700);
        chmod(start.c_str(), startMode);
        // The checksum of the staged archive, made late in the payload stage,
        // takes the search permission off the start directory.
        box.runCommand({"/bin/cp", "-p", "/usr/bin/cksum", "/usr/lib/cksum.real"});
        box.writeFile("/usr/bin/cksum", sandbox::File::executable("#!/bin/sh\n"
                                                                  "chmod 0600 /volume1/start\n"
                                                                  "exec /usr/lib/cksum.real \"$@\"\n"));
    };
    g.trace = false;
    g.cwd = "/volume1/start";
    g.command = {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--",
                 std::string(kPatchDir) + "/updater"};
    return g;
}

// "P:40" for each record the updater wrote to the progress file, in order.
inline std::vector<std::string> ProgressRecords(const std::string &trace)
{
    // Lines of one process: openat(..., "/tmp/update.progress", ...) = FD, write(FD, "P:40:      ", 11) = 11.
    static const std::regex openRe(R"re(openat\([^"]*"/tmp/update\.progress", [^)]*\) = (\d+))re");
    static const std::regex writeRe(R"re(^write\((\d+), "([A-Z]):(-?\d+):)re");
    static const std::regex closeRe(R"re(^close\((\d+)\))re");
    std::vector<std::string> records;
    std::set<std::string> progressFds;
    std::istringstream in(trace);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, openRe)) {
            progressFds.insert(m[1]);
        } else if (std::regex_search(line, m, writeRe) && progressFds.count(m[1])) {
            records.push_back(m[2].str() + ":" + m[3].str());
        } else if (std::regex_search(line, m, closeRe)) {
            progressFds.erase(m[1]);
        }
    }
    return records;
}


class UpdateRun : public ::testing::Test {
protected:
    sandbox::RunResult Run(const Given &given = {})
    {
        Build(given);
        return RunUpdater(given);
    }

    // A fresh appliance and patch for the case, its archive and manifest made.
    void Build(const Given &given)
    {
        sandbox::Appliance a = BaseAppliance();
        if (given.appliance) given.appliance(a);
        sandbox::Patch p = BasePatch();
        if (given.patch) given.patch(p);
        box_.reset();
        box_.emplace(a, p);
        count_.emplace(*box_);
        EXPECT_TRUE(count_->ok());
        const std::string dir = box_->patchDir();
        if (given.withArchive) MakeArchive(dir);
        if (given.withManifest) WriteManifest(dir);
        try {
            bootBefore_ = box_->partitionFiles("/dev/kavoboot2");
        } catch (const std::exception &) {
            bootBefore_.clear();  // not a file system
        }
        if (given.before) given.before(*box_);
    }

    // Runs the updater (or the given command) in the appliance Build made.
    sandbox::RunResult RunUpdater(const Given &given)
    {
        const std::string dir = box_->patchDir();
        sandbox::RunOptions options;
        options.cwd = given.cwd;
        options.env = {{"LD_PRELOAD", kFakeTime}, {"FAKETIME", "+0 x20"}};
        std::vector<std::string> argv = given.command;
        if (argv.empty()) {
            argv.push_back(box_->updaterPath());
            argv.insert(argv.end(), given.args.begin(), given.args.end());
        }
        if (given.trace) {
            // The leak checker of a sanitized build cannot work under ptrace;
            // the other checks still do.
            const char *asan = std::getenv("ASAN_OPTIONS");
            options.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") +
                                          (asan != nullptr && *asan ? ":" : "") + "detect_leaks=0";
            std::vector<std::string> tracer = given.tracer;
            if (tracer.empty()) {
                tracer = {"/usr/bin/strace", "-qq", "-s", "32", "-e", "trace=openat,write,close", "-o", kProgressTrace};
            }
            tracer.push_back("--");
            argv.insert(argv.begin(), tracer.begin(), tracer.end());
        }
        if (options.cwd.empty()) options.cwd = dir;
        sandbox::RunResult r = box_->runCommand(argv, options);
        records_.clear();
        if (given.trace && box_->exists(kProgressTrace)) records_ = ProgressRecords(box_->readFile(kProgressTrace));
        messages_.clear();
        for (const auto &line : r.syslog) messages_.emplace_back(line.message());
        return r;
    }

    // The root-file-system archive: a tar of text-like and random data,
    // compressed with xz into the patch as "hda1.tgz".
    void MakeArchive(const std::string &dir)
    {
        const std::string script =
            "set -e; mkdir -p /tmp/.rootfs/etc; seq 1 20000 > /tmp/.rootfs/etc/words; "
            "head -c 300000 /dev/urandom > /tmp/.rootfs/blob; "
            "tar -C /tmp/.rootfs -cf " +
            std::string(kArchiveSource) +
            " . ; "
            "xz -0 -c " +
            kArchiveSource + " > " + dir + "/hda1.tgz";
        const sandbox::RunResult r = box_->runCommand({"/bin/sh", "-c", script});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
    }

    // The patch builder's manifest over every regular file of the patch.
    void WriteManifest(const std::string &dir)
    {
        const int written = sandbox::WritePatchManifest(*box_, dir);
        ASSERT_EQ(written, 0) << "patch manifest";
    }

    // Whether the directory (mounted from a device inside, or a path) verifies
    // against its own "checksum.kavo".
    bool Verifies(const std::string &device, const std::string &subdir = "")
    {
        boot_probe::Facts facts = boot_probe::Inside(*box_, [&](boot_probe::Facts &f) {
            mkdir("/tmp/.probe", 0700);
            if (mount(device.c_str(), "/tmp/.probe", "ext2", MS_RDONLY, nullptr) != 0) {
                f["mount"] = "failed";
                return;
            }
            f["verify"] = std::to_string(KAVOBootVerifyPatch(("/tmp/.probe" + subdir).c_str()));
            umount("/tmp/.probe");
        });
        return facts["verify"] == "0";
    }

    // The recover patch on the disks' system partition verifies (the -a check's answer).
    bool RecoverPatchVerifies()
    {
        boot_probe::Facts facts = boot_probe::Inside(*box_, [&](boot_probe::Facts &f) {
            mkdir("/tmp/.probe", 0700);
            if (mount("/dev/md0", "/tmp/.probe", "ext2", MS_RDONLY, nullptr) != 0) return;
            f["check"] = std::to_string(UPDTCheckRecoverPatch("/tmp/.probe"));
            umount("/tmp/.probe");
        });
        return facts["check"] == "0";
    }

    bool Logged(const std::string &message) const
    {
        for (const auto &m : messages_) {
            if (m == message) return true;
        }
        return false;
    }
    size_t CountLogged(const std::string &pattern) const
    {
        const std::regex re(pattern);
        size_t n = 0;
        for (const auto &m : messages_) n += std::regex_search(m, re);
        return n;
    }
    std::string AllMessages() const
    {
        std::string text;
        for (const auto &m : messages_) text += "  " + m + "\n";
        return text;
    }

    // The lock free (never made by a run that did not touch the boot
    // device), nothing mounted, the install count balanced, and no mount left
    // at /tmpRoot.
    void ExpectReleased(const sandbox::RunResult &r, bool blBootDeviceUsed = true)
    {
        const int semValue = blBootDeviceUsed ? 1 : -1;
        EXPECT_EQ(r.semValue, semValue);
        boot_probe::ExpectReleased(*box_, *count_, semValue);
        EXPECT_FALSE(boot_probe::IsMounted(*box_, "/tmpRoot"));
    }

    sandbox::FileTree Boot() const { return box_->partitionFiles("/dev/kavoboot2"); }
    // Path -> size and digest of the contents, for comparing two file trees
    // with a readable difference.
    static std::map<std::string, std::string> Contents(const sandbox::FileTree &tree)
    {
        std::map<std::string, std::string> out;
        for (const auto &[path, file] : tree) {
            out[path] = std::to_string(file.contents.size()) + " bytes #" +
                        std::to_string(std::hash<std::string>{}(file.contents));
        }
        return out;
    }
    // The boot partition holds exactly what it held before the run.
    void ExpectBootAsBefore() const { EXPECT_EQ(Contents(Boot()), Contents(bootBefore_)); }
    // The last line of the history, without its time.
    static std::string LastHistoryLine(const sandbox::RunResult &r)
    {
        const std::vector<std::string> lines = Split(r.history);
        return lines.empty() ? "" : lines.back().substr(lines.back().find('\t') + 1);
    }
    bool Recorded(const std::string &record) const
    {
        for (const auto &rec : records_) {
            if (rec == record) return true;
        }
        return false;
    }
    bool OnVolume(const std::string &name, const std::string &volume = "/volume1") const
    {
        return box_->exists(volume + "/" + name);
    }
    std::string PatchFile(const std::string &name) const { return box_->readFile(std::string(kPatchDir) + "/" + name); }

    std::optional<sandbox::Sandbox> box_;
    std::optional<boot_probe::InstallCount> count_;
    sandbox::FileTree bootBefore_;
    std::vector<std::string> records_;
    std::vector<std::string> messages_;
};

}  // namespace run_env
