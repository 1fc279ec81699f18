// Patches come from outside: file names in them that a shell would take for
// commands, options or several words are only names to the update run. Nothing
// they hold runs, no link leads the run outside the patch directory, and each
// name gets its documented result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_env.h"
#include "support/case_name.h"

namespace run_env {
namespace {

// Each would leave a "PWNED" line in the system log if a shell ever ran it.
const std::vector<std::string> kShellNames = {
    ";logger${IFS}PWNED1",          "$(logger${IFS}PWNED2)", "`logger${IFS}PWNED3`",
    "it's\"q\"|logger${IFS}PWNED4", "&&logger${IFS}PWNED5",  "x>PWNED6",
};

std::string ContentOf(const std::string &name) { return "contents of " + name + "\n"; }

TEST_F(UpdateRun, NamesAShellWouldRunAreOnlyNames)
{
    // Listed in the patch's manifest like every other file.
    const sandbox::RunResult r = Run({.patch =
                                          [](sandbox::Patch &p) {
                                              for (const auto &name : kShellNames) p.files[name] = ContentOf(name);
                                          },
                                      .args = {"-x"}});
    EXPECT_EQ(r.exitStatus, 0) << AllMessages();
    EXPECT_EQ(CountLogged("^PWNED[0-9]$"), 0u) << AllMessages();
    EXPECT_FALSE(box_->exists(std::string(kPatchDir) + "/PWNED6"));
    EXPECT_FALSE(box_->exists("/PWNED6"));

    // The recover patch holds each of them as it was, under its own name, and verifies.
    const sandbox::FileTree system = box_->partitionFiles("/dev/md0");
    for (const auto &name : kShellNames) {
        const auto it = system.find(".kavo/patch/" + name);
        ASSERT_NE(it, system.end()) << name;
        EXPECT_EQ(it->second.contents, ContentOf(name)) << name;
    }
    EXPECT_TRUE(RecoverPatchVerifies());
    ExpectReleased(r);
}

struct UnlistedCase {
    const char *name;
    std::string file;    // a file the patch builder's manifest cannot hold
    std::string logged;  // why the recover patch is not made
};

std::ostream &operator<<(std::ostream &os, const UnlistedCase &c) { return os << c.name; }

const UnlistedCase kUnlisted[] = {
    {"WhiteSpace", "two words", "failed to get checksum, file(two words), Error[1]"},
    {"NewLine", "line\nbreak", "failed to get checksum, file(line\nbreak), Error[1]"},
    // The checksum tool would take it for an option.
    {"LeadingDash", "--version", "failed to get checksum, file(--version), Error[1]"},
    {"TooLongForTheListing", std::string(255, 'n'), "fail to get system patch file names"},
};

class UnlistedName : public UpdateRun, public ::testing::WithParamInterface<UnlistedCase> {};

// A name the manifest cannot hold leaves the recover patch unmade; on a
// single machine the run goes on and succeeds, nothing of the name runs.
TEST_P(UnlistedName, LeavesTheRecoverPatchUnmadeAndTheRunGoesOn)
{
    const UnlistedCase &c = GetParam();
    const sandbox::RunResult r = Run({.before =
                                          [&](sandbox::Sandbox &box) {
                                              box.writeFile(std::string(kPatchDir) + "/" + c.file,
                                                            sandbox::File(ContentOf("unlisted")));
                                          },
                                      .args = {"-x"}});
    EXPECT_EQ(r.exitStatus, 0) << AllMessages();
    EXPECT_TRUE(Logged(c.logged)) << AllMessages();
    EXPECT_TRUE(Logged("Congratulations!! The update has been completed!!"));
    EXPECT_FALSE(RecoverPatchVerifies());
    ExpectReleased(r);
}

INSTANTIATE_TEST_SUITE_P(Run, UnlistedName, ::testing::ValuesIn(kUnlisted), CaseName());

TEST_F(UpdateRun, LinksOutOfThePatchAreNotFollowedIntoTheRecoverPatch)
{
    // A link to a file only root may read, and one to a directory.
    const sandbox::RunResult r = Run({.patch =
                                          [](sandbox::Patch &p) {
                                              p.files["shadow-link"] = sandbox::File::symlink("/etc/shadow");
                                              p.files["etc-link"] = sandbox::File::symlink("/etc");
                                          },
                                      .args = {"-x"}});
    EXPECT_EQ(r.exitStatus, 0) << AllMessages();
    const sandbox::FileTree system = box_->partitionFiles("/dev/md0");
    EXPECT_EQ(system.count(".kavo/patch/shadow-link"), 0u);
    EXPECT_EQ(system.count(".kavo/patch/etc-link"), 0u);
    for (const auto &[path, file] : system) EXPECT_FALSE(path.starts_with(".kavo/patch/etc-link/")) << path;
    EXPECT_TRUE(RecoverPatchVerifies());
    ExpectReleased(r);
}

// A kernel image that is a link to a file outside the patch: the patch
// builder lists regular files only, so the image has no manifest line, the
// installation stops and the boot partition is put back as it was.
TEST_F(UpdateRun, ImageThatLinksOutOfThePatchIsRolledBack)
{
    const std::string secret = "a file only root may read\n";
    const sandbox::RunResult r = Run(
        {.appliance = [&](sandbox::Appliance &a) { a.files["/var/lib/secret"] = secret; },
         .patch = [](sandbox::Patch &p) { p.files["zImage"] = sandbox::File::symlink("/var/lib/secret"); },
         .args = {"-x"}});
    EXPECT_EQ(r.exitStatus, 16) << AllMessages();
    EXPECT_TRUE(Logged("failed to install images")) << AllMessages();
    ExpectBootAsBefore();
    for (const auto &[path, file] : Boot()) EXPECT_NE(file.contents, secret) << path;
    ExpectReleased(r);
}

}  // namespace
}  // namespace run_env
