// How a run ends: the failure tail with its history line and the reason
// reset of build 7135, the return to the directory the run started in, and
// the checks that stop a run before anything is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "run_env.h"

namespace run_env {
namespace {

constexpr const char *kDefaultDir = "/usr/kavo/etc/kavoservice.d";
constexpr const char *kRuntimeDir = "/run/kavoservice/service";

// A patch for another model, with -r: the run fails at its model check.
Given FailingSmallUpdate()
{
    Given g;
    g.patch = [](sandbox::Patch &p) { p.files["VERSION"] = PatchVersion("kavo_arm_nx350"); };
    g.args = {"-r", "/volume1"};
    return g;
}

// Package and system services, each with a "custom" list in its runtime layer.
void WriteServices(sandbox::Sandbox &box)
{
    const auto service = [&](const std::string &name, bool package, const std::string &custom) {
        box.writeFile(std::string(kDefaultDir) + "/" + name + ".cfg",
                      sandbox::File("{\"service_name\": \"" + name + "\", \"auto_start\": \"yes\", \"is_package\": \"" +
                                    (package ? "yes" : "no") +
                                    "\", \"required_resource\": {\"volume\": [\"volume1\"]}, "
                                    "\"init_job_map\": {\"upstart\": [\"" + name + "-job\"]}}\n"));
        box.writeFile(std::string(kRuntimeDir) + "/" + name + ".cfg", sandbox::File("{\"custom\": " + custom + "}\n"));
    };
    service("pkgMail", true, R"(["hxr-upgrade", "keep-me"])");
    service("pkgPhoto", true, R"(["other-reason"])");
    service("sysSmb", false, R"(["hxr-upgrade"])");
}

TEST_F(UpdateRun, FailureOnBuild7135TakesTheUpgradeReasonOffPackages)
{
    Given g = FailingSmallUpdate();
    g.appliance = [](sandbox::Appliance &a) { a.files["/etc.defaults/VERSION"] = SystemVersion(7135); };
    g.before = WriteServices;
    const std::string photoBefore = "{\"custom\": [\"other-reason\"]}\n";
    const sandbox::RunResult r = Run(g);

    EXPECT_EQ(r.exitStatus, 12);
    EXPECT_TRUE(Logged("Start reset reason for v.7135 ")) << AllMessages();
    const std::string mail = box_->readFile(std::string(kRuntimeDir) + "/pkgMail.cfg");
    EXPECT_EQ(mail.find("hxr-upgrade"), std::string::npos) << mail << AllMessages();
    EXPECT_NE(mail.find("keep-me"), std::string::npos) << mail;
    // A package without the reason, and a service that is no package, keep their lists.
    EXPECT_EQ(box_->readFile(std::string(kRuntimeDir) + "/pkgPhoto.cfg"), photoBefore);
    EXPECT_NE(box_->readFile(std::string(kRuntimeDir) + "/sysSmb.cfg").find("hxr-upgrade"), std::string::npos);
    EXPECT_EQ(LastHistoryLine(r), "Failed to accomplish the update! (errno = 12)");
}

TEST_F(UpdateRun, FailureOnOtherBuildsResetsNoReason)
{
    Given g = FailingSmallUpdate();
    g.before = WriteServices;
    const sandbox::RunResult r = Run(g);
    EXPECT_EQ(r.exitStatus, 12);
    EXPECT_TRUE(Logged("No need to reset reason for v.42661 ")) << AllMessages();
    EXPECT_NE(box_->readFile(std::string(kRuntimeDir) + "/pkgMail.cfg").find("hxr-upgrade"), std::string::npos);
}

// Runs the updater without the capabilities that let root into any
// directory, so the permissions of the start directory count.
Given WithoutDirectoryOverride(mode_t startMode)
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

TEST_F(UpdateRun, SuccessThatCannotReturnToItsDirectoryEndsWith2)
{
    const sandbox::RunResult r = Run(WithoutDirectoryOverride(0700));
    EXPECT_EQ(r.exitStatus, 2) << AllMessages();
    EXPECT_TRUE(Logged("Congratulations!! The update has been completed!!"));
    EXPECT_EQ(r.progress.substr(0, 5), "R:-2:");
    EXPECT_EQ(LastHistoryLine(r), "Failed to accomplish the update! (errno = 2)");
}

TEST_F(UpdateRun, StartDirectoryThatCannotBeOpenedEndsWith1)
{
    // Searchable but not readable: it cannot be opened.
    const sandbox::RunResult r = Run(WithoutDirectoryOverride(0300));
    EXPECT_EQ(r.exitStatus, 1) << AllMessages();
    EXPECT_TRUE(Logged("fail to open current directory. errno=13, Permission denied")) << AllMessages();
    EXPECT_EQ(r.progress.substr(0, 5), "A:-1:");
    EXPECT_EQ(CountLogged("^fail to chdir"), 0u);
}

// Input that stops the run before the boot device is touched.
TEST_F(UpdateRun, PatchWithoutVersionFile)
{
    const sandbox::RunResult r = Run({.patch = [](sandbox::Patch &p) { p.files.erase("VERSION"); }});
    EXPECT_EQ(r.exitStatus, 7);
    EXPECT_EQ(r.progress.substr(0, 4), "A:-7");
    EXPECT_EQ(CountLogged("^fail to analyze, error = 7, "), 1u) << AllMessages();
    ExpectBootAsBefore();
    ExpectReleased(r, false);
}

TEST_F(UpdateRun, ClusterGateRefusal)
{
    // A cluster told to take the incompatible path, whose preparation refuses.
    const char *prepare = "/var/packages/Virtualization/target/bin/kavocccupgradeprepare";
    const sandbox::RunResult r = Run({.appliance = [&](sandbox::Appliance &a) {
        a.files["/usr/kavo/etc/ccc/cccinfo.conf"] = "runccc=\"yes\"\n";
        a.files["/tmp/.ccc.force.incompatible.upgrade"] = "";
        a.programs[prepare] = {3, ""};
    }});
    EXPECT_EQ(r.exitStatus, 58);
    EXPECT_EQ(r.progress.substr(0, 5), "A:-58");
    EXPECT_TRUE(Logged("fail to analyze ccc, error = 58")) << AllMessages();
    EXPECT_FALSE(OnVolume("kavob@ckup"));
    ExpectBootAsBefore();
    ExpectReleased(r, false);
}

TEST_F(UpdateRun, BareNameWithoutUpdAteDirectory)
{
    // The caller is in the patch directory, but a bare name means "upd@te" under the volume.
    const sandbox::RunResult r = Run({.trace = false, .command = {"updater"}});
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.progress.substr(0, 4), "A:-3");
    EXPECT_TRUE(Logged("fail to chdir, errno = 2, No such file or directory")) << AllMessages();
    ExpectReleased(r, false);
}

}  // namespace
}  // namespace run_env
