// How a run ends: the failure tail with its history line and the reason
// reset of build 7135, and the return to the directory the run started in.
// The failures of set-up and checks are rows of the failure table
// (flash_failure_test.cpp) with the other failures of the run.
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
                                    "\"init_job_map\": {\"upstart\": [\"" +
                                    name + "-job\"]}}\n"));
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

TEST_F(UpdateRun, SuccessThatCannotReturnToItsDirectoryEndsWith2)
{
    const sandbox::RunResult r = Run(WithoutDirectoryOverride(0700));
    EXPECT_EQ(r.exitStatus, 2) << AllMessages();
    EXPECT_TRUE(Logged("Congratulations!! The update has been completed!!"));
    EXPECT_EQ(r.progress.substr(0, 5), "R:-2:");
    EXPECT_EQ(LastHistoryLine(r), "Failed to accomplish the update! (errno = 2)");
}

}  // namespace
}  // namespace run_env
