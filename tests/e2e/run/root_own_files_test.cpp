// What root runs, installs and writes on shared places is its own: a patch
// directory another user could change is not used, the files the run makes
// are writable by root alone whatever umask it was started with, and a
// message file another user left is replaced by root's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "run_env.h"
#include "support/case_name.h"
#include "support/planted_path.h"

namespace run_env {
namespace {

constexpr uid_t kNobody = 65534;
// Written by the patch's boot-loader script when root runs it.
constexpr const char *kScriptMark = "/tmp/script-ran";

struct Stat {
    uid_t uid;
    mode_t mode;
};

Stat StatOf(const sandbox::Sandbox &box, const std::string &inside)
{
    struct stat st {};
    EXPECT_EQ(lstat(box.hostPath(inside).c_str(), &st), 0) << inside;
    return {st.st_uid, static_cast<mode_t>(st.st_mode & 07777)};
}

struct UntrustedCase {
    const char *name;
    std::vector<std::string> args;  // the update run, -b or -f
    const char *dir;                // the directory another user can change
    // How: given to that user, or opened to group or others (this mode).
    bool blChown;
    mode_t mode;
    const char *why;
};

std::ostream &operator<<(std::ostream &os, const UntrustedCase &c) { return os << c.name; }

const UntrustedCase kUntrusted[] = {
    {"PatchDirectoryOfAnotherUser", {}, kPatchDir, true, 0755, "not owned by root"},
    {"PatchDirectoryWritableByGroup", {}, kPatchDir, false, 0775, "writable by group or others"},
    {"VolumeWritableByAllNotSticky", {}, "/volume1", false, 0777, "writable by group or others"},
    {"VolumeOfAnotherUserSticky", {}, "/volume1", true, 01777, "not owned by root"},
    {"BiosJobDirectoryOfAnotherUser", {"-b", kPatchDir}, kPatchDir, true, 0755, "not owned by root"},
    {"FactoryJobDirectoryOfAnotherUser", {"-f", kPatchDir}, kPatchDir, true, 0755, "not owned by root"},
};

class UntrustedDirectory : public UpdateRun, public ::testing::WithParamInterface<UntrustedCase> {};

// Refused with the code of a patch directory that cannot be entered, before
// anything of the patch is read or run.
TEST_P(UntrustedDirectory, IsRefusedBeforeAnythingRuns)
{
    const UntrustedCase &c = GetParam();
    Given g;
    g.patch = [](sandbox::Patch &p) {
        p.files["uboot_do_upd.sh"] = std::string("id -u > ") + kScriptMark + "\n";
        p.files["afulnx_26_64"] = sandbox::File::executable(std::string("#!/bin/sh\nid -u > ") + kScriptMark + "\n");
    };
    g.before = [&c](sandbox::Sandbox &box) {
        const std::string host = box.hostPath(c.dir);
        if (c.blChown) {
            ASSERT_EQ(chown(host.c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(chmod(host.c_str(), c.mode), 0);
    };
    g.args = c.args;
    const sandbox::RunResult r = Run(g);
    EXPECT_EQ(r.exitStatus, 3) << AllMessages();
    EXPECT_EQ(CountLogged(std::string("^refuse directory ") + kPatchDir + ": " + c.dir + " is " + c.why + " \\("), 1u)
        << AllMessages();
    EXPECT_FALSE(box_->exists(kScriptMark));
    if (c.args.empty()) {
        EXPECT_EQ(r.progress.substr(0, 5), "A:-3:");
        ExpectBootAsBefore();
    }
}

INSTANTIATE_TEST_SUITE_P(Run, UntrustedDirectory, ::testing::ValuesIn(kUntrusted), CaseName());

// Started with umask 0, the run still makes its files writable by root alone.
TEST_F(UpdateRun, FilesMadeAreWritableByRootAloneWhateverTheUmask)
{
    Given g;
    g.trace = false;
    Build(g);
    g.command = {"/bin/sh", "-c", "umask 0; exec \"$0\" -x", box_->updaterPath()};
    const sandbox::RunResult r = RunUpdater(g);
    ASSERT_EQ(r.exitStatus, 0) << AllMessages();
    EXPECT_EQ(StatOf(*box_, "/tmp/update.progress").mode, 0644u);
    const Stat staged = StatOf(*box_, "/volume1/KavoUpgrade.tar");
    EXPECT_EQ(staged.uid, 0u);
    EXPECT_EQ(staged.mode & 022, 0u) << std::oct << staged.mode;
}

// Another user's message file, open to all, is replaced by root's: the
// refusal's "extramsg" is root's to write and nobody else's to change.
TEST_F(UpdateRun, MessageFileOfAnotherUserIsReplacedByRoots)
{
    constexpr const char *kMessage = "/tmp/update.message";
    Given g;
    g.appliance = [](sandbox::Appliance &a) { a.files["/etc.defaults/VERSION"] = SystemVersion(5000); };
    g.before = [&](sandbox::Sandbox &box) {
        ASSERT_EQ(box.plantAs(Planted::File, kMessage, "extramsg=\"forged\"\n"), 0);
        ASSERT_EQ(chmod(box.hostPath(kMessage).c_str(), 0666), 0);
    };
    const sandbox::RunResult r = Run(g);
    EXPECT_EQ(r.exitStatus, 20) << AllMessages();
    const Stat message = StatOf(*box_, kMessage);
    EXPECT_EQ(message.uid, 0u);
    EXPECT_EQ(message.mode, 0644u);
    EXPECT_EQ(r.message.find("forged"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("extramsg=\"Please upgrade to HXR"), std::string::npos) << r.message;
}

}  // namespace
}  // namespace run_env
