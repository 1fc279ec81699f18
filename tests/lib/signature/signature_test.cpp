// Signing a patch directory and verifying it against a directory of trusted
// keys: every way a patch can differ from what was signed is refused with its
// code, the reason and the entry concerned; the key directory is trusted only
// when no one but its owner can change it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "kavo/signature.h"
#include "support/case_name.h"
#include "support/patch_keys.h"
#include "support/spawn_to_file.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"

namespace {

// Two key pairs for the whole suite: openssl takes a while to start.
struct Keys {
    // Declared before the key pairs so it exists when their initializers run: members are built in
    // declaration order, and both pairs are made in this directory.
    TempDir dir;
    PatchKeyPair trusted = MakePatchKeyPair(dir.path(), "trusted");
    PatchKeyPair other = MakePatchKeyPair(dir.path(), "other");
};
// Created in SetUpTestSuite and deleted in TearDownTestSuite; every case reaches the pairs through
// it, so it is null outside a running suite.
Keys *gKeys = nullptr;

// Turns each byte into two lower-case hex digits, reading it as unsigned char so its value is
// 0..255; "\x0a\xff" gives "0aff", and an empty input gives an empty string.
std::string Hex(const std::string &bytes)
{
    std::string hex;
    char buf[3];
    for (const unsigned char c : bytes) {
        // buf holds the two digits and the terminating NUL, so no value in 0..255 is cut short.
        std::snprintf(buf, sizeof(buf), "%02x", c);
        hex += buf;
    }
    return hex;
}

// The cases' changes reach the fixture's paths and helpers.
class Signature : public ::testing::Test {
public:
    // Runs once before each suite using this fixture, including the parameterized suites derived
    // from it.
    static void SetUpTestSuite() { gKeys = new Keys; }
    static void TearDownTestSuite()
    {
        delete gKeys;
        gKeys = nullptr;
    }

    // Five regular files, three at the top and two under packages (one of them empty), with sizes
    // 17, 3000, 18, 7 and 0, which the manifest test matches.
    void SetUp() override
    {
        patch = root.path() + "/patch";
        keys = root.path() + "/keys";
        root.write("patch/VERSION", "majorversion=\"7\"\n");
        root.write("patch/zImage", std::string(3000, 'z'));
        root.write("patch/checksum.kavo", "1 3000 zImage 0 0\n");
        root.write("patch/packages/demo.spk", "package");
        root.write("patch/packages/sub/empty.txt", "");
        // With mode 0755 here and 0644 on each copied key, only the owner can change the directory
        // or its keys; the key-directory cases break that one way at a time.
        ASSERT_EQ(mkdir(keys.c_str(), 0755), 0);
        trustKey(gKeys->trusted.publicPem, "trusted.pem");
    }

    // Copies a key file into the key directory under the given name and sets it to 0644, so the
    // copy is acceptable unless a case changes its mode.
    void trustKey(const std::string &from, const std::string &name)
    {
        writeFile(keys + "/" + name, readFile(from));
        ASSERT_EQ(chmod((keys + "/" + name).c_str(), 0644), 0);
    }

    // A null report is passed through when a case needs only the return code.
    int sign(const std::string &key, KAVO_SIGNATURE_REPORT *report = nullptr)
    {
        return KAVOSignatureSign(patch.c_str(), key.c_str(), report);
    }
    int verify(KAVO_SIGNATURE_REPORT &report) { return KAVOSignatureVerify(patch.c_str(), keys.c_str(), &report); }
    std::string path(const std::string &name) const { return patch + "/" + name; }

    TempDir root;
    std::string patch, keys;
};

TEST_F(Signature, SignsEveryFileSortedAndVerifies)
{
    KAVO_SIGNATURE_REPORT report;
    ASSERT_EQ(sign(gKeys->trusted.privatePem, &report), 0) << report.szReason << " " << report.szName;
    EXPECT_EQ(report.nFiles, 5);
    // Sorted by path; the empty file's SHA-256 is the well-known one.
    const std::string manifest = readFile(path(KAVO_SIGNED_MANIFEST_FILE));
    // Byte order, not alphabetical order: upper-case "VERSION" sorts before "checksum.kavo", and
    // "packages/..." precedes "zImage". Each line holds the path relative to the patch, its size
    // and a 64-digit SHA-256.
    const std::regex kLines(
        "VERSION 17 [0-9a-f]{64}\n"
        "checksum.kavo 18 [0-9a-f]{64}\n"
        "packages/demo.spk 7 [0-9a-f]{64}\n"
        "packages/sub/empty.txt 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
        "zImage 3000 [0-9a-f]{64}\n");
    EXPECT_TRUE(std::regex_match(manifest, kLines)) << manifest;
    const std::string signature = readFile(path(KAVO_SIGNATURE_FILE));
    // One line holds the algorithm, the key identifier and 128 hex digits, which are the 64 bytes
    // of an Ed25519 signature.
    EXPECT_TRUE(std::regex_match(signature, std::regex("ed25519 " + std::string(report.szKeyId) + " [0-9a-f]{128}\n")))
        << signature;

    // The key identifier is the SHA-256 of the public key's DER form, cut to 16 bytes.
    const std::string der = root.path() + "/trusted.der", digest = root.path() + "/digest";
    // The shell converts the PEM public key to DER and hashes it; sha256sum prints the digest
    // first, so its leading KAVO_SIGNATURE_KEY_ID_CHARS characters are compared with the reported
    // identifier.
    const pid_t pid = SpawnToFile({"sh", "-c",
                                   "openssl pkey -pubin -in '" + gKeys->trusted.publicPem + "' -outform DER -out '" +
                                       der + "' && sha256sum < '" + der + "'"},
                                  digest);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(readFile(digest).substr(0, KAVO_SIGNATURE_KEY_ID_CHARS), report.szKeyId);

    KAVO_SIGNATURE_REPORT verified;
    ASSERT_EQ(verify(verified), 0) << verified.szReason << " " << verified.szName;
    // Still five although the patch now also holds the manifest and signature files, so
    // verification leaves those two out of its count.
    EXPECT_EQ(verified.nFiles, 5);
    EXPECT_STREQ(verified.szKeyId, report.szKeyId);
    // A successful verification leaves no reason.
    EXPECT_EQ(verified.szReason, nullptr);
}

// What a patch can become after it was signed.
struct Tamper {
    const char *name;
    std::function<void(Signature &)> change;
    // The code verify must return for this change.
    int code;
    const char *reason;  // a part of the reason
    const char *entry;   // the entry the report names
    int line;            // the manifest line the report names
};

// A manifest signed by the trusted key whatever it says, as a builder's
// broken tool could make it: openssl signs the bytes.
void SignRaw(Signature &s, const std::string &manifest)
{
    writeFile(s.path(KAVO_SIGNED_MANIFEST_FILE), manifest);
    const std::string sig = s.root.path() + "/raw.sig";
    // -rawin signs the manifest bytes as they are, not a prepared digest.
    const pid_t pid = SpawnToFile({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", gKeys->trusted.privatePem, "-in",
                                   s.path(KAVO_SIGNED_MANIFEST_FILE), "-out", sig},
                                  s.root.path() + "/raw.log");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // On a nonzero status, the failure message shows the contents of raw.log.
    ASSERT_EQ(status, 0) << readFile(s.root.path() + "/raw.log");
    // Needs a signature file from an earlier sign: the text up to and including its last space
    // ("ed25519 <id> ") is kept and only the hex signature is replaced, so the identifier still
    // names the trusted key.
    const std::string line = readFile(s.path(KAVO_SIGNATURE_FILE));
    writeFile(s.path(KAVO_SIGNATURE_FILE), line.substr(0, line.rfind(' ') + 1) + Hex(readFile(sig)) + "\n");
}

// Flips the lowest bit of the middle byte, so the file keeps its size and only its digest changes;
// for the 18-byte checksum.kavo that is byte 9.
void FlipByte(Signature &s, const std::string &name)
{
    std::string bytes = readFile(s.path(name));
    bytes[bytes.size() / 2] ^= 0x01;
    writeFile(s.path(name), bytes);
}

// Each case changes a patch just signed with the trusted key. The line is counted from 1 (VERSION
// 1, zImage 5), and 0 means the report names no manifest line.
const Tamper kTampers[] = {
    {"OneByteOfANestedFile", [](Signature &s) { FlipByte(s, "packages/demo.spk"); }, KAVO_ERR_SIG_FILE_MISMATCH,
     "SHA-256 differs", "packages/demo.spk", 3},
    {"OneByteOfTheChecksumManifest", [](Signature &s) { FlipByte(s, "checksum.kavo"); }, KAVO_ERR_SIG_FILE_MISMATCH,
     "SHA-256 differs", "checksum.kavo", 2},
    {"AByteAppended", [](Signature &s) { writeFile(s.path("zImage"), std::string(3001, 'z')); },
     KAVO_ERR_SIG_FILE_MISMATCH, "size differs", "zImage", 5},
    {"AFileAdded", [](Signature &s) { s.root.write("patch/packages/extra.spk", "x"); }, KAVO_ERR_SIG_EXTRA_FILE,
     "does not list", "packages/extra.spk", 0},
    {"AnEmptyDirectoryAdded", [](Signature &s) { mkdir(s.path("hooks").c_str(), 0755); }, KAVO_ERR_SIG_EXTRA_FILE,
     "holds no file", "hooks", 0},
    {"ANameTheManifestCannotHold", [](Signature &s) { s.root.write("patch/new file", "x"); }, KAVO_ERR_SIG_EXTRA_FILE,
     "cannot hold", "new file", 0},
    {"AFileRemoved", [](Signature &s) { unlink(s.path("VERSION").c_str()); }, KAVO_ERR_SIG_MISSING_FILE, "missing",
     "VERSION", 1},
    {"AManifestLineChanged",
     [](Signature &s) {
         std::string manifest = readFile(s.path(KAVO_SIGNED_MANIFEST_FILE));
         // Eleven is the length of "zImage 3000"; the manifest changes but its signature does not,
         // so the case is refused as a bad signature rather than as a size difference for zImage.
         manifest.replace(manifest.find("zImage 3000"), 11, "zImage 3001");
         writeFile(s.path(KAVO_SIGNED_MANIFEST_FILE), manifest);
     },
     KAVO_ERR_SIG_BAD, "does not match", KAVO_SIGNED_MANIFEST_FILE, 0},
    {"SignedByAnotherKey", [](Signature &s) { ASSERT_EQ(s.sign(gKeys->other.privatePem), 0); },
     KAVO_ERR_SIG_UNKNOWN_KEY, "does not hold", KAVO_SIGNATURE_FILE, 0},
    {"SignatureMissing", [](Signature &s) { unlink(s.path(KAVO_SIGNATURE_FILE).c_str()); }, KAVO_ERR_SIG_UNSIGNED,
     "no signature", KAVO_SIGNATURE_FILE, 0},
    {"ManifestMissing", [](Signature &s) { unlink(s.path(KAVO_SIGNED_MANIFEST_FILE).c_str()); }, KAVO_ERR_SIG_UNSIGNED,
     "no signed manifest", KAVO_SIGNED_MANIFEST_FILE, 0},
    {"SignatureMalformed", [](Signature &s) { writeFile(s.path(KAVO_SIGNATURE_FILE), "ed25519 00 11\n"); },
     KAVO_ERR_SIG_BAD, "key identifier", KAVO_SIGNATURE_FILE, 0},
    {"ALinkInPlaceOfAFile",
     [](Signature &s) {
         // The link points outside the patch; being a link is enough to refuse it, wherever it
         // points.
         unlink(s.path("zImage").c_str());
         ASSERT_EQ(symlink("/etc/hostname", s.path("zImage").c_str()), 0);
     },
     KAVO_ERR_SIG_NOT_REGULAR, "symbolic link", "zImage", 0},
    {"AFifoInPlaceOfAFile",
     [](Signature &s) {
         // Same name and mode as the removed file; only its type differs.
         unlink(s.path("VERSION").c_str());
         ASSERT_EQ(mkfifo(s.path("VERSION").c_str(), 0644), 0);
     },
     KAVO_ERR_SIG_NOT_REGULAR, "FIFO", "VERSION", 0},
    {"ALinkInPlaceOfADirectory",
     [](Signature &s) {
         // The whole tree moves out and a link takes its place, so the files reached through it
         // are unchanged and only the link is refused.
         ASSERT_EQ(rename(s.path("packages").c_str(), (s.root.path() + "/elsewhere").c_str()), 0);
         ASSERT_EQ(symlink((s.root.path() + "/elsewhere").c_str(), s.path("packages").c_str()), 0);
     },
     KAVO_ERR_SIG_NOT_REGULAR, "symbolic link", "packages", 0},
    {"ASignedNameLeavingTheDirectory",
     [](Signature &s) {
         SignRaw(s, "../keys/trusted.pem 1 " + std::string(64, '0') + "\nVERSION 18 " + std::string(64, '0') + "\n");
     },
     KAVO_ERR_SIG_MANIFEST, "\"..\"", KAVO_SIGNED_MANIFEST_FILE, 1},
    {"ASignedManifestOutOfOrder",
     [](Signature &s) {
         std::string manifest = readFile(s.path(KAVO_SIGNED_MANIFEST_FILE));
         const size_t second = manifest.find('\n') + 1;
         SignRaw(s, manifest.substr(second) + manifest.substr(0, second));
     },
     KAVO_ERR_SIG_MANIFEST, "not sorted", KAVO_SIGNED_MANIFEST_FILE, 5},
};

class SignatureTamper : public Signature, public ::testing::WithParamInterface<Tamper> {};

TEST_P(SignatureTamper, IsRefusedWithItsCodeReasonAndEntry)
{
    const Tamper &t = GetParam();
    // Every change is made to a patch that was signed successfully, so the refusal comes from the
    // change alone.
    ASSERT_EQ(sign(gKeys->trusted.privatePem), 0);
    t.change(*this);
    KAVO_SIGNATURE_REPORT report;
    EXPECT_EQ(verify(report), t.code);
    ASSERT_NE(report.szReason, nullptr);
    EXPECT_NE(std::string(report.szReason).find(t.reason), std::string::npos) << report.szReason;
    EXPECT_STREQ(report.szName, t.entry);
    EXPECT_EQ(report.nLine, t.line);
    // The verifier also records the code in the library's error state, along with the verifier's
    // source file.
    EXPECT_EQ(VLIBCErrGet(), t.code);
    EXPECT_STREQ(VLIBCErrorGetFile(), "signature/signature_verify.cpp");
}

INSTANTIATE_TEST_SUITE_P(Patch, SignatureTamper, ::testing::ValuesIn(kTampers), CaseName());

// What the key directory can be: only one that no one else can change is trusted.
struct KeyDirCase {
    const char *name;
    std::function<void(Signature &)> change;
    int code;  // 0: the signed patch verifies
    const char *reason;
};

// Each case changes the key directory after the patch was signed with the trusted key; a case with
// code 0 gives an empty reason, which is not checked.
const KeyDirCase kKeyDirCases[] = {
    {"OtherFilesBesideTheKeyAreIgnored", [](Signature &s) { s.root.write("keys/README", "keys here\n"); }, 0, ""},
    {"AnUntrustedKeyBesideTheSigner", [](Signature &s) { s.trustKey(gKeys->other.publicPem, "other.pem"); }, 0, ""},
    {"NoDirectory",
     [](Signature &s) {
         // The key goes first because rmdir removes only an empty directory.
         ASSERT_EQ(unlink((s.keys + "/trusted.pem").c_str()), 0);
         ASSERT_EQ(rmdir(s.keys.c_str()), 0);
     },
     KAVO_ERR_SIG_NO_KEY, "no key directory"},
    {"NoKey", [](Signature &s) { unlink((s.keys + "/trusted.pem").c_str()); }, KAVO_ERR_SIG_NO_KEY, "holds no key"},
    {"DirectoryGroupWritable", [](Signature &s) { chmod(s.keys.c_str(), 0775); }, KAVO_ERR_SIG_KEY_DIR,
     "not root's alone"},
    {"DirectoryOfAnotherUser", [](Signature &s) { ASSERT_EQ(chown(s.keys.c_str(), 65534, 65534), 0); },
     KAVO_ERR_SIG_KEY_DIR, "not root's alone"},
    {"KeyWritableByOthers", [](Signature &s) { chmod((s.keys + "/trusted.pem").c_str(), 0646); }, KAVO_ERR_SIG_KEY_DIR,
     "not root's alone"},
    {"KeyIsALink",
     [](Signature &s) {
         // The link points at the trusted key's own file, so its content would be accepted and
         // only its being a link is refused.
         unlink((s.keys + "/trusted.pem").c_str());
         ASSERT_EQ(symlink(gKeys->trusted.publicPem.c_str(), (s.keys + "/trusted.pem").c_str()), 0);
     },
     KAVO_ERR_SIG_KEY_DIR, "link"},
    {"KeyIsNoPublicKey", [](Signature &s) { s.trustKey(gKeys->trusted.privatePem, "private.pem"); },
     KAVO_ERR_SIG_KEY_DIR, "not an Ed25519 public key"},
};

class SignatureKeyDir : public Signature, public ::testing::WithParamInterface<KeyDirCase> {};

TEST_P(SignatureKeyDir, IsTrustedOnlyWhenNoOneElseCanChangeIt)
{
    const KeyDirCase &c = GetParam();
    ASSERT_EQ(sign(gKeys->trusted.privatePem), 0);
    VLIBC_ERR_SET(ERR_READ);  // an earlier failure's state
    c.change(*this);
    KAVO_SIGNATURE_REPORT report;
    EXPECT_EQ(verify(report), c.code);
    // Code 0 expects success, and then only the file count is checked.
    if (c.code == 0) {
        EXPECT_EQ(report.nFiles, 5);
        return;
    }
    ASSERT_NE(report.szReason, nullptr);
    EXPECT_NE(std::string(report.szReason).find(c.reason), std::string::npos) << report.szReason;
    // No key is no failure: the earlier state stays.
    EXPECT_EQ(VLIBCErrGet(), c.code == KAVO_ERR_SIG_NO_KEY ? ERR_READ : c.code);
}

INSTANTIATE_TEST_SUITE_P(Keys, SignatureKeyDir, ::testing::ValuesIn(kKeyDirCases), CaseName());

// What the signer refuses: a patch it could not sign faithfully, a key that is not a private Ed25519 key.
struct SignCase {
    const char *name;
    std::function<void(Signature &)> change;
    bool publicKey;  // sign with the public key file
    int code;
    // "" when the report's name is not checked.
    const char *entry;
};

// Cases change the unsigned patch from SetUp and sign it without an earlier sign, so the checks
// that no manifest or signature file exists show a refused sign leaves neither behind. A name with
// a space is refused here with the manifest code, while the verifier counts such a name as an
// extra file.
const SignCase kSignCases[] = {
    {"ALink", [](Signature &s) { ASSERT_EQ(symlink("zImage", s.path("packages/link").c_str()), 0); }, false,
     KAVO_ERR_SIG_NOT_REGULAR, "packages/link"},
    {"AFifo", [](Signature &s) { ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0644), 0); }, false, KAVO_ERR_SIG_NOT_REGULAR,
     "fifo"},
    {"ANameWithASpace", [](Signature &s) { s.root.write("patch/a b", "x"); }, false, KAVO_ERR_SIG_MANIFEST, "a b"},
    {"AnEmptyDirectory", [](Signature &s) { mkdir(s.path("empty").c_str(), 0755); }, false, KAVO_ERR_SIG_MANIFEST,
     "empty"},
    {"APublicKey", [](Signature &) {}, true, KAVO_ERR_SIG_PRIVATE_KEY, ""},
};

class SignatureSigner : public Signature, public ::testing::WithParamInterface<SignCase> {};

TEST_P(SignatureSigner, RefusesAndWritesNothing)
{
    const SignCase &c = GetParam();
    c.change(*this);
    KAVO_SIGNATURE_REPORT report;
    // The public key file is passed as the signing key for APublicKey; the other cases sign with
    // the private key.
    EXPECT_EQ(sign(c.publicKey ? gKeys->trusted.publicPem : gKeys->trusted.privatePem, &report), c.code);
    if (*c.entry != '\0') {
        EXPECT_STREQ(report.szName, c.entry);
    }
    EXPECT_FALSE(fileExists(path(KAVO_SIGNED_MANIFEST_FILE)));
    EXPECT_FALSE(fileExists(path(KAVO_SIGNATURE_FILE)));
    // The refusal is recorded from the signer's source file.
    EXPECT_STREQ(VLIBCErrorGetFile(), "signature/signature_sign.cpp");
}

INSTANTIATE_TEST_SUITE_P(Refused, SignatureSigner, ::testing::ValuesIn(kSignCases), CaseName());

}  // namespace
