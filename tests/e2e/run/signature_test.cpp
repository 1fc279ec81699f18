// An appliance that holds a patch key takes only a patch signed by one of
// its keys whose files match the signed manifest: anything else ends the run
// at its first check with code 30 under "A", a line naming what failed, and
// nothing written. An appliance without a key runs an unsigned patch as
// before (the other run tests are that guard).
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "kavo/signature.h"
#include "run_env.h"
#include "support/case_name.h"

namespace run_env {
namespace {

constexpr const char *kBuilderKey = "/tmp/.builder.key";
constexpr const char *kOtherKey = "/tmp/.other.key";

void RunInside(sandbox::Sandbox &box, const std::vector<std::string> &argv)
{
    const sandbox::RunResult r = box.runCommand(argv);
    ASSERT_EQ(r.exitStatus, 0) << argv[0] << " " << argv[1] << ": " << r.err;
}

// The appliance's key directory with the builder's public key, root's and
// writable by root alone.
void TrustBuilder(sandbox::Sandbox &box)
{
    RunInside(box, {"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", kBuilderKey});
    RunInside(box, {"/bin/mkdir", "-p", "-m", "0755", KAVO_PATCH_KEY_DIR});
    const std::string pub = std::string(KAVO_PATCH_KEY_DIR) + "/builder.pem";
    RunInside(box, {"/usr/bin/openssl", "pkey", "-in", kBuilderKey, "-pubout", "-out", pub});
    RunInside(box, {"/bin/chmod", "0644", pub});
}

void SignPatch(sandbox::Sandbox &box, const char *szKey)
{
    const int code = box.runFunction([szKey] { return KAVOSignatureSign(kPatchDir, szKey, nullptr); });
    ASSERT_EQ(code, 0) << "signing the patch";
}

std::string InPatch(const std::string &name) { return std::string(kPatchDir) + "/" + name; }

// The appliance trusts the builder, the patch is signed, then the change.
Given Signed(std::function<void(sandbox::Sandbox &)> change = {})
{
    Given g;
    g.before = [change](sandbox::Sandbox &box) {
        TrustBuilder(box);
        SignPatch(box, kBuilderKey);
        if (change) change(box);
    };
    return g;
}

TEST_F(UpdateRun, SignedPatchIsApplied)
{
    const sandbox::RunResult r = Run(Signed());
    ASSERT_EQ(r.exitStatus, 0) << AllMessages() << r.err;
    EXPECT_EQ(CountLogged("^patch signature verified: 13 files, key [0-9a-f]{32}$"), 1u) << AllMessages();
    EXPECT_EQ(r.progress.substr(0, 4), "R:0:");
    EXPECT_TRUE(OnVolume("KavoUpgrade.tar"));
    // The recover patch leaves the signed manifest and its signature out:
    // "checksum.kavo", which they sign, has no line for them.
    EXPECT_EQ(CountLogged("^fail to back up image"), 0u) << AllMessages();
    EXPECT_TRUE(RecoverPatchVerifies());
}

// An empty key directory asks for nothing: the unsigned patch runs.
TEST_F(UpdateRun, EmptyKeyDirectoryRunsAnUnsignedPatch)
{
    Given g;
    g.before = [](sandbox::Sandbox &box) { RunInside(box, {"/bin/mkdir", "-p", "-m", "0755", KAVO_PATCH_KEY_DIR}); };
    const sandbox::RunResult r = Run(g);
    ASSERT_EQ(r.exitStatus, 0) << AllMessages() << r.err;
    EXPECT_EQ(CountLogged("^patch signature"), 0u) << AllMessages();
}

struct Refusal {
    const char *name;
    std::function<void(sandbox::Sandbox &)> change;
    const char *message;  // the log line, without the error state
};

std::ostream &operator<<(std::ostream &os, const Refusal &c) { return os << c.name; }

const Refusal kRefusals[] = {
    {"OneByteOfAFileChanged", [](sandbox::Sandbox &box) { Spoil(box, InPatch("rd.gz")); },
     "patch signature refused: rd.gz: the file's SHA-256 differs from the signed manifest (manifest line 11) (key "},
    {"AFileAdded", [](sandbox::Sandbox &box) { box.writeFile(InPatch("packages/extra.spk"), sandbox::File("x")); },
     "patch signature refused: packages/extra.spk: a file the signed manifest does not list (key "},
    {"AFileRemoved", [](sandbox::Sandbox &box) { unlink(box.hostPath(InPatch("bios.ROM")).c_str()); },
     "patch signature refused: bios.ROM: a file of the signed manifest is missing (manifest line 4) (key "},
    {"AManifestLineChanged",
     [](sandbox::Sandbox &box) {
         std::string manifest = box.readFile(InPatch(KAVO_SIGNED_MANIFEST_FILE));
         manifest.replace(manifest.find("VERSION "), 8, "VERSION 9");
         box.writeFile(InPatch(KAVO_SIGNED_MANIFEST_FILE), sandbox::File(manifest));
     },
     "patch signature refused: signed-manifest.kavo: the signature does not match the signed manifest (key "},
    {"SignedByAnotherKey",
     [](sandbox::Sandbox &box) {
         RunInside(box, {"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", kOtherKey});
         SignPatch(box, kOtherKey);
     },
     "patch signature refused: signed-manifest.kavo.sig: the patch is signed by a key the appliance does not hold "
     "(key "},
    {"SignatureMissing", [](sandbox::Sandbox &box) { unlink(box.hostPath(InPatch(KAVO_SIGNATURE_FILE)).c_str()); },
     "patch signature refused: signed-manifest.kavo.sig: the patch has no signature "},
    {"ALinkInPlaceOfAFile",
     [](sandbox::Sandbox &box) {
         unlink(box.hostPath(InPatch("zImage")).c_str());
         box.writeFile(InPatch("zImage"), sandbox::File::symlink("/etc.defaults/VERSION"));
     },
     "patch signature refused: zImage: a symbolic link, not a regular file (key "},
    {"AFifoInPlaceOfAFile",
     [](sandbox::Sandbox &box) {
         unlink(box.hostPath(InPatch("VERSION")).c_str());
         RunInside(box, {"/usr/bin/mkfifo", InPatch("VERSION")});
     },
     "patch signature refused: VERSION: a FIFO, not a regular file (key "},
    {"KeyDirectoryWritableByOthers",
     [](sandbox::Sandbox &box) {
         RunInside(box, {"/bin/chmod", "0777", KAVO_PATCH_KEY_DIR});
     },
     "patch signature refused: /usr/kavo/etc/patch-keys: the key directory is not root's alone (owner, or group or "
     "others may write) "},
};

class SignatureRefusal : public UpdateRun, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SignatureRefusal, EndsAtTheFirstCheckWithNothingWritten)
{
    const Refusal &c = GetParam();
    const sandbox::RunResult r = Run(Signed(c.change));

    EXPECT_EQ(r.exitStatus, 30) << AllMessages();
    EXPECT_EQ(r.progress.substr(0, 5), "A:-30");
    EXPECT_EQ(CountLogged("^" + std::regex_replace(c.message, std::regex(R"([.()\\^$|?*+\[\]{}])"), R"(\$&)")), 1u)
        << AllMessages();
    EXPECT_EQ(LastHistoryLine(r), "Failed to accomplish the update! (errno = 30)");
    // Stopped before the update analysis and everything after it.
    EXPECT_EQ(CountLogged("^fail to analyze|Upgrade from version"), 0u) << AllMessages();
    ExpectBootAsBefore();
    for (const char *staged : {"kavob@ckup", "KavoUpgrade.tar", "KavoUpgradePackages", "checksum.kavo"}) {
        EXPECT_FALSE(OnVolume(staged)) << staged;
    }
    ExpectReleased(r, false);
}

INSTANTIATE_TEST_SUITE_P(Patch, SignatureRefusal, ::testing::ValuesIn(kRefusals), CaseName());

// The single jobs that run programs from the patch (the BIOS flasher, the
// factory partition's boot loader) refuse an unsigned patch the same way,
// before anything of the patch runs; they write no progress record.
class SignatureRefusalOfAJob : public UpdateRun, public ::testing::WithParamInterface<const char *> {};

TEST_P(SignatureRefusalOfAJob, EndsBeforeThePatchIsUsed)
{
    Given g = Signed([](sandbox::Sandbox &box) { unlink(box.hostPath(InPatch(KAVO_SIGNATURE_FILE)).c_str()); });
    g.args = {GetParam(), kPatchDir};
    const sandbox::RunResult r = Run(g);
    EXPECT_EQ(r.exitStatus, 30) << AllMessages();
    EXPECT_EQ(CountLogged("^patch signature refused: signed-manifest.kavo.sig: the patch has no signature "), 1u)
        << AllMessages();
    EXPECT_EQ(CountLogged("BIOS|Bios|bios|factory|Factory"), 0u) << AllMessages();
    ExpectBootAsBefore();
}

INSTANTIATE_TEST_SUITE_P(Job, SignatureRefusalOfAJob, ::testing::Values("-b", "-f"), [](const auto &instance) {
    return std::string(instance.param[1] == 'b' ? "Bios" : "Factory");
});

}  // namespace
}  // namespace run_env
