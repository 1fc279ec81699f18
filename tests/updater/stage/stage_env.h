// The appliance the staging steps are tried on: a boot partition on a loop
// device, the disks' system partition, tmpfs volumes and a patch directory,
// with the staging functions called inside the sandbox in the patch directory
// and with the run settings of the case in force.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/updater_options.h"
#include "common/updater_run.h"
#include "kavo/system.h"
#include "sandbox.h"
#include "sandbox/boot_probe.h"

namespace stage_test {

using boot_probe::Facts;

constexpr const char *kUnique = "kavo_x86_64_hxr1200";
constexpr const char *kPatchDir = "/volume1/@autoupdate";

inline std::string SystemVersion(int build)
{
    return "majorversion=\"7\"\nminorversion=\"1\"\nproductversion=\"7.1\"\nbuildphase=\"GM\"\nbuildnumber=\"" +
           std::to_string(build) + "\"\n";
}

inline std::string PatchVersion()
{
    return std::string(
               "majorversion=\"7\"\nminorversion=\"2\"\nproductversion=\"7.2\"\nbuildphase=\"GM\"\n"
               "buildnumber=\"43200\"\nunique=\"") +
           kUnique +
           "\"\nextractsize=\"20480\"\npackageextractsize=\"4096\"\nindexdbextractsize=\"1024\"\n"
           "kavohdpackimgextractsize=\"1024\"\n";
}

inline sandbox::Volume VolumeAt(const std::string &mountPoint, std::size_t sizeKiB)
{
    sandbox::Volume v;
    v.mountPoint = mountPoint;
    v.sizeKiB = sizeKiB;
    v.source = "/dev/vg1" + mountPoint;
    return v;
}

// What differs from case to case.
struct Machine {
    sandbox::FileTree boot;  // files of the boot partition
    std::size_t bootKiB = 8192;
    sandbox::FileTree patch;   // files of the patch directory
    bool patchVersion = true;  // add the patch's VERSION when patch has none
    // Patch files the patch's manifest lists, written inside by the library's
    // writer before the case runs; empty: no manifest is written.
    std::vector<std::string> manifestNames;
    std::vector<sandbox::Volume> volumes = {VolumeAt("/volume1", 64 * 1024)};
    std::string volume = "/volume1";  // the run's szVolume
    int build = 7200;
    bool emmcBoot = false;
    std::optional<sandbox::Partition> systemPartition;
    sandbox::FileTree files;  // further files of the appliance (a VERSION here replaces the build's)
    std::map<std::string, sandbox::Program> programs;  // recording stand-ins
};

inline sandbox::Appliance ApplianceOf(const Machine &m)
{
    sandbox::Appliance a;
    a.files = m.files;
    if (!a.files.count("/etc.defaults/VERSION")) a.files["/etc.defaults/VERSION"] = SystemVersion(m.build);
    a.files["/etc.defaults/kavoinfo.conf"] = std::string("unique=\"") + kUnique + "\"\nos_name=\"HXR\"\n";
    a.capabilities = {{"supportraid", "yes"}, {"supportsas", "no"}};
    sandbox::Partition boot;
    boot.files = m.boot;
    boot.sizeKiB = m.bootKiB;
    a.boot2 = boot;
    a.systemPartition = m.systemPartition;
    a.systemDevice = "/dev/md0";
    a.volumes = m.volumes;
    a.programs = m.programs;
    return a;
}

inline sandbox::Patch PatchOf(const Machine &m)
{
    sandbox::Patch p;
    p.dir = kPatchDir;
    p.withUpdater = false;
    p.files = m.patch;
    if (m.patchVersion && p.files.find("VERSION") == p.files.end()) p.files["VERSION"] = PatchVersion();
    return p;
}

// The name field of each line of a manifest, in order.
inline std::vector<std::string> ManifestNames(const std::string &text)
{
    std::vector<std::string> names;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string checksum, size, name;
        fields >> checksum >> size >> name;
        names.push_back(name);
    }
    return names;
}

class StageTest : public ::testing::Test {
protected:
    sandbox::Sandbox &Make(const Machine &m)
    {
        sb_.reset();
        machine_ = m;
        sb_.emplace(ApplianceOf(m), PatchOf(m));
        if (!m.manifestNames.empty()) {
            const std::vector<std::string> names = m.manifestNames;
            const int written = sb_->runFunction([&] {
                std::vector<const char *> raw;
                for (const auto &n : names) raw.push_back(n.c_str());
                return KAVOChecksumManifestWrite(kPatchDir, raw.data(), static_cast<int>(raw.size()), 0, nullptr);
            });
            EXPECT_EQ(written, 0) << "patch manifest";
        }
        return *sb_;
    }

    sandbox::Sandbox &sb() { return *sb_; }

    // Runs fn inside, in the patch directory, with the case's run settings in
    // force (adjust changes the settings and options first); the facts fn
    // records come back, "exit" holding the child's exit status.
    Facts Inside(const std::function<void(const UPDT_CONTEXT &, Facts &)> &fn,
                 const std::function<void(UPDT_CONTEXT &)> &adjust = nullptr)
    {
        const Machine m = machine_;
        return boot_probe::Inside(*sb_, [&](Facts &facts) {
            if (chdir(kPatchDir) != 0) {
                facts["chdir"] = "failed";
                return;
            }
            UPDT_CONTEXT ctx{};
            UPDTRunInit(&ctx.run, &ctx.opts);
            std::snprintf(ctx.run.szVolume, sizeof(ctx.run.szVolume), "%s", m.volume.c_str());
            std::snprintf(ctx.run.szPatchDir, sizeof(ctx.run.szPatchDir), "%s", kPatchDir);
            ctx.run.blEmmcBoot = m.emmcBoot;
            if (adjust) adjust(ctx);
            const UPDTRunScope settings(&ctx.run);
            fn(ctx, facts);
        });
    }

    std::vector<std::string> Messages() const
    {
        std::vector<std::string> messages;
        for (const auto &line : sb_->syslog()) messages.emplace_back(line.message());
        return messages;
    }

    bool Logged(const std::string &message) const
    {
        for (const auto &m : Messages()) {
            if (m == message) return true;
        }
        return false;
    }

    // Whether a logged message matches the regular expression.
    bool LoggedMatching(const std::string &pattern) const
    {
        const std::regex re(pattern);
        for (const auto &m : Messages()) {
            if (std::regex_search(m, re)) return true;
        }
        return false;
    }

    std::string AllMessages() const
    {
        std::string text;
        for (const auto &m : Messages()) text += "  " + m + "\n";
        return text;
    }

    std::optional<sandbox::Sandbox> sb_;
    Machine machine_;
};

}  // namespace stage_test
