// The BIOS job's appliance: a patch with both AMI flashers, every driver
// build, an image and a family-1 image; a machine whose kernel and installed
// BIOS the case chooses. Cases change what differs through callbacks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"

namespace bios_env {

inline constexpr const char *kPatchDir = "/volume1/@autoupdate";
inline constexpr const char *kFlasherStandIn = "/usr/lib/appliance-sandbox/bios-flasher";
inline constexpr const char *kBiosConf = "/var/lib/appliance-sandbox/bios.conf";
inline constexpr const char *kModules = "/var/lib/appliance-sandbox/modules";
inline constexpr const char *kHaTool = "/usr/kavo/kavoaha/bin/kavoaha";
inline constexpr const char *kHaDaemon = "/usr/kavo/kavoaha/bin/kavo_aha_mgr_daemon";
inline constexpr const char *kHaCommDaemon = "/usr/kavo/kavoaha/bin/kavo_aha_comm_to_remote_daemon";
inline constexpr const char *kBiosLock = "/tmp/aha/.aha.lock.upgrade.bios";
inline constexpr const char *kBiosFlag = "/tmp/aha/bios_upgrade";

// A kernel module the module stand-in accepts, loaded under its name; the
// build tells the copies apart.
inline std::string Module(const std::string &name, const std::string &build = "")
{
    return "\177ELF\nname=" + name + "\nbuild=" + build + "\n";
}
// An image carrying a ROM id.
inline std::string Image(const std::string &romId) { return "rom_id=\"" + romId + "\"\n"; }

// What a case changes in the appliance and in the patch.
struct Given {
    Given(std::function<void(sandbox::Appliance &)> a = {}, std::function<void(sandbox::Patch &)> p = {})
        : appliance(std::move(a)), patch(std::move(p))
    {}
    std::function<void(sandbox::Appliance &)> appliance;
    std::function<void(sandbox::Patch &)> patch;
};

inline sandbox::Appliance BaseAppliance()
{
    sandbox::Appliance a = sandbox::SampleAppliance();
    a.uname = sandbox::Appliance::Uname{"x86_64", "3.10.77"};
    a.files[kBiosConf] = Image("305");
    a.capabilities["support_dual_head"] = "no";
    return a;
}

inline sandbox::Patch BasePatch()
{
    sandbox::Patch p = sandbox::SamplePatch();
    for (const char *flasher : {"afulnx_26_64", "afulnx_26_32", "H2OFFT-Lx64"}) {
        p.files[flasher] = sandbox::File::copyOf(kFlasherStandIn);
    }
    for (const char *module :
         {"amifldrv_mod64_2_6_32.o", "amifldrv_mod64_3_2_11.o", "amifldrv_mod64_3_2_40.o", "amifldrv_mod64_3_10_35.o",
          "amifldrv_mod64_3_10_77.o", "amifldrv_mod64.o", "amifldrv_mod32.o"}) {
        p.files[module] = Module("amifldrv", module);
    }
    for (const char *module : {"isfl_drv_x64.ko", "isfl_drv_x64_3_2_40.ko"})
        p.files[module] = Module("isfl_drv", module);
    for (const char *module : {"lfdd_drv.ko", "lfdd_drv_3_2_40.ko"}) p.files[module] = Module("lfdd_drv", module);
    p.files["bios.ROM"] = Image("306");
    p.files["bios100.ROM"] = Image("151");
    p.files["platform.ini"] = "[Platform]\n";
    return p;
}

// One recorded call: "program arg...".
inline std::vector<std::string> Calls(const sandbox::Sandbox &box)
{
    std::vector<std::string> out;
    for (const sandbox::Call &call : box.calls()) {
        std::string line = call.program;
        for (const std::string &arg : call.args) line += " " + arg;
        out.push_back(line);
    }
    return out;
}

// The run's log lines without their line numbers: "updater_bios.cpp text",
// "[AHA-ERROR] aha_core.cpp(Operation): text".
inline std::vector<std::string> Messages(const std::vector<sandbox::SyslogLine> &lines)
{
    static const std::regex ahaLine(R"(^(\[AHA-\w+\] [\w.]+\.cpp):\d+)");
    std::vector<std::string> out;
    for (const sandbox::SyslogLine &line : lines) {
        if (!line.source().empty()) {
            out.push_back(std::string(line.source()) + " " + std::string(line.message()));
        } else {
            out.push_back(std::regex_replace(line.text, ahaLine, "$1"));
        }
    }
    return out;
}

inline bool Has(const std::vector<std::string> &messages, const std::string &message)
{
    for (const std::string &m : messages) {
        if (m == message) return true;
    }
    return false;
}

// The flashers' three commands as recorded.
inline const std::string kQueryOld = "./afulnx_26_64 /s";
inline const std::string kQueryNew = "./afulnx_26_64 bios.ROM /u";
inline const std::string kFlash = "./afulnx_26_64 bios.ROM /p /b /n /x";

class BiosJob : public ::testing::Test {
protected:
    sandbox::RunResult Run(const Given &given = {}, const std::vector<std::string> &args = {"-b", kPatchDir})
    {
        sandbox::Appliance a = BaseAppliance();
        if (given.appliance) given.appliance(a);
        sandbox::Patch p = BasePatch();
        if (given.patch) given.patch(p);
        box_.reset();
        box_.emplace(a, p);
        if (before_) before_(*box_);
        sandbox::RunResult r = box_->run(args);
        messages_ = Messages(r.syslog);
        // The scratch files go on every path.
        EXPECT_FALSE(box_->exists(std::string(kPatchDir) + "/old_bios_ver"));
        EXPECT_FALSE(box_->exists(std::string(kPatchDir) + "/new_bios_ver"));
        return r;
    }

    // The ROM id the machine's BIOS has afterwards.
    std::string InstalledId() const
    {
        const std::string conf = box_->readFile(kBiosConf);
        std::smatch m;
        return std::regex_search(conf, m, std::regex("rom_id=\"([^\"]*)\"")) ? m[1].str() : "";
    }
    std::string PatchFile(const std::string &name) const { return box_->readFile(std::string(kPatchDir) + "/" + name); }
    std::string PatchLink(const std::string &name) const
    {
        return std::filesystem::read_symlink(box_->hostPath(std::string(kPatchDir) + "/" + name)).string();
    }
    bool Logged(const std::string &message) const { return Has(messages_, message); }
    // The recorded calls once there are at least n (programs started in the
    // background record theirs when they run), or after five seconds.
    std::vector<std::string> CallsOnceThereAre(size_t n) const
    {
        for (int i = 0; i < 500 && box_->calls().size() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Calls(*box_);
    }

    std::optional<sandbox::Sandbox> box_;
    std::function<void(sandbox::Sandbox &)> before_;  // after the sandbox is built, before the run
    std::vector<std::string> messages_;
};

}  // namespace bios_env
