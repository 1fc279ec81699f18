/*
 * Checks a signed patch directory against a directory of trusted Ed25519 public keys.
 * Verification::run works in a fixed order. loadKeys fills keys_ from the key directory.
 * checkSignature reads the signature line and the signed manifest, then verifies the manifest with
 * the key whose id matches. checkFiles compares the manifest's entries with the patch tree and
 * then hashes each listed file. Each step reports its first failure through report_ and returns
 * that code, which ends run. KAVOSignatureVerify sets the library error for every failure except a
 * missing key.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "internal/signature/ed25519.h"
#include "internal/signature/patch_tree.h"
#include "internal/signature/signed_manifest.h"
#include "kavo/signature.h"
#include "vlibc/error.h"
#include "vlibc/raii.h"

namespace {

using namespace vlibc::internal;

// Bounds of what is read whole besides a key: the signature line, the manifest.
constexpr size_t kSignatureMax = 4096;
constexpr size_t kManifestMax = size_t{64} * 1024 * 1024;

// A loaded public key kept with the id KeyId gave it; a signature line is matched to a key by this
// id.
struct TrustedKey {
    std::string id;
    PKey key;
};

// Owned by root or by the caller, writable by no one else.
bool OwnedAlone(const struct stat &st)
{
    // For example, root-owned with mode 0755 passes, while mode 0775 fails on the group write bit.
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

class Verification {
public:
    // The report wraps pReport and collects the key id, the file count and the first failure.
    explicit Verification(KAVO_SIGNATURE_REPORT *pReport) : report_(pReport) {}

    int run(const char *szPatchDir, const char *szKeyDir)
    {
        if (szPatchDir == nullptr || szKeyDir == nullptr) return report_.fail(ERR_BAD_PARAMETER, "no directory given");
        // Keys come first, so the patch is not opened at all when no usable key exists.
        if (const int code = loadKeys(szKeyDir)) return code;
        vlibc::UniqueFd patch(::open(szPatchDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!patch) return report_.fail(ERR_OPEN, "the patch directory cannot be opened", szPatchDir);
        std::string manifest;
        // checkFiles only runs when the manifest's signature verified.
        if (const int code = checkSignature(patch.get(), manifest)) return code;
        return checkFiles(patch.get(), manifest);
    }

private:
    int loadKeys(const char *szKeyDir);
    int loadKey(int dirFd, const char *szName);
    int checkSignature(int patchFd, std::string &manifest);
    int checkFiles(int patchFd, std::string_view manifest);

    // Written by every step; the first failure it records is what the caller sees.
    SignatureReport report_;
    // Filled by loadKeys in sorted file-name order; read by checkSignature.
    std::vector<TrustedKey> keys_;
};

int Verification::loadKeys(const char *szKeyDir)
{
    // O_NOFOLLOW makes a link at the path fail with an error other than ENOENT, so it is reported
    // as an unopenable directory rather than a missing one.
    vlibc::UniqueFd dirFd(::open(szKeyDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd) {
        if (errno == ENOENT) return report_.fail(KAVO_ERR_SIG_NO_KEY, "no key directory", szKeyDir);
        return report_.fail(KAVO_ERR_SIG_KEY_DIR, "the key directory cannot be opened (or is a link)", szKeyDir);
    }
    struct stat st;
    // The directory's owner and write bits are checked before any key in it is trusted.
    if (::fstat(dirFd.get(), &st) != 0 || !OwnedAlone(st)) {
        return report_.fail(KAVO_ERR_SIG_KEY_DIR,
                            "the key directory is not root's alone (owner, or group or others may write)", szKeyDir);
    }
    // fdopendir takes over the descriptor it is given and UniqueDir closes it, while dirFd must
    // stay open for loadKey's openat calls.
    const int streamFd = ::dup(dirFd.get());
    vlibc::UniqueDir dir(streamFd < 0 ? nullptr : ::fdopendir(streamFd));
    if (!dir) {
        // fdopendir failed, so the duplicate was not taken over and is closed here.
        if (streamFd >= 0) ::close(streamFd);
        return report_.fail(KAVO_ERR_SIG_KEY_DIR, "the key directory cannot be read", szKeyDir);
    }
    // A sorted listing: the first key to fail is the same one every time.
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on error; only errno tells the two apart.
        errno = 0;
        const dirent *ent = ::readdir(dir.get());
        if (ent == nullptr) {
            if (errno != 0) return report_.fail(KAVO_ERR_SIG_KEY_DIR, "the key directory cannot be read", szKeyDir);
            break;
        }
        const std::string_view name(ent->d_name);
        // For example, "a.pem" is kept, while ".a.pem", ".pem" and "a.PEM" are skipped, since
        // ends_with is case-sensitive.
        if (name.size() > 4 && name.ends_with(".pem") && !name.starts_with(".")) names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        // The first key that fails ends the load; the keys after it are not tried.
        if (const int code = loadKey(dirFd.get(), name.c_str())) return code;
    }
    // A directory with no .pem names counts as no key.
    if (keys_.empty()) return report_.fail(KAVO_ERR_SIG_NO_KEY, "the key directory holds no key", szKeyDir);
    return 0;
}

int Verification::loadKey(int dirFd, const char *szName)
{
    // O_NONBLOCK keeps a FIFO named like a key from blocking the open; S_ISREG then rejects it.
    vlibc::UniqueFd fd(::openat(dirFd, szName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return report_.fail(KAVO_ERR_SIG_KEY_DIR, "a key is a link, not a regular file or cannot be opened", szName);
    }
    if (!OwnedAlone(st)) {
        return report_.fail(KAVO_ERR_SIG_KEY_DIR, "a key is not root's alone (owner, or group or others may write)",
                            szName);
    }
    std::string pem;
    if (ReadTopFile(dirFd, szName, kKeyFileMax, pem) != 0) {
        return report_.fail(KAVO_ERR_SIG_KEY_DIR, "a key cannot be read, or is longer than 64 KiB", szName);
    }
    PKey key = ParsePublicKey(pem);
    // An unparsable file and a key without an id both end as an empty id.
    std::string id = key ? KeyId(key.get()) : std::string();
    if (id.empty()) return report_.fail(KAVO_ERR_SIG_KEY_DIR, "a key is not an Ed25519 public key in PEM", szName);
    // Keys with the same id are all kept, but checkSignature only ever uses the first of them.
    keys_.push_back({std::move(id), std::move(key)});
    return 0;
}

int Verification::checkSignature(int patchFd, std::string &manifest)
{
    std::string sigText;
    // The signature is read before the manifest, so a patch missing both reports the missing
    // signature.
    if (int err = ReadTopFile(patchFd, KAVO_SIGNATURE_FILE, kSignatureMax, sigText)) {
        if (err == ENOENT)
            return report_.fail(KAVO_ERR_SIG_UNSIGNED, "the patch has no signature", KAVO_SIGNATURE_FILE);
        return report_.fail(KAVO_ERR_SIG_BAD, "the signature is not a regular file of at most 4 KiB that can be read",
                            KAVO_SIGNATURE_FILE);
    }
    if (int err = ReadTopFile(patchFd, KAVO_SIGNED_MANIFEST_FILE, kManifestMax, manifest)) {
        if (err == ENOENT) {
            return report_.fail(KAVO_ERR_SIG_UNSIGNED, "the patch has no signed manifest", KAVO_SIGNED_MANIFEST_FILE);
        }
        return report_.fail(KAVO_ERR_SIG_MANIFEST,
                            "the signed manifest is not a regular file of at most 64 MiB that can be read",
                            KAVO_SIGNED_MANIFEST_FILE);
    }
    SignatureLine line;
    // ParseSignatureLine returns null on success and a problem text otherwise.
    if (const char *szProblem = ParseSignatureLine(sigText, line)) {
        return report_.fail(KAVO_ERR_SIG_BAD, szProblem, KAVO_SIGNATURE_FILE);
    }
    // Set before the key lookup so an unknown-key failure still names the key.
    report_.setKeyId(line.keyId);
    for (const TrustedKey &trusted : keys_) {
        // The first key with the matching id decides the result; the loop returns from inside
        // either way.
        if (trusted.id != line.keyId) continue;
        if (!Ed25519Verify(trusted.key.get(), manifest, line.signature)) {
            return report_.fail(KAVO_ERR_SIG_BAD, "the signature does not match the signed manifest",
                                KAVO_SIGNED_MANIFEST_FILE);
        }
        return 0;
    }
    // Reached only when no loaded key has the line's id.
    return report_.fail(KAVO_ERR_SIG_UNKNOWN_KEY, "the patch is signed by a key the appliance does not hold",
                        KAVO_SIGNATURE_FILE);
}

// The listing first (nothing missing, extra or other than a file), then each
// file read once against its line.
int Verification::checkFiles(int patchFd, std::string_view manifest)
{
    std::vector<SignedEntry> signedEntries;
    int nLine = 0;
    // nLine carries the manifest line the parser stopped at into the report.
    if (const char *szProblem = ParseSignedManifest(manifest, signedEntries, nLine)) {
        return report_.fail(KAVO_ERR_SIG_MANIFEST, szProblem, KAVO_SIGNED_MANIFEST_FILE, nLine);
    }
    std::vector<TreeEntry> found;
    std::string failed;
    if (ListPatchTree(patchFd, found, failed) != 0) {
        return report_.fail(ERR_READ, "a directory of the patch cannot be opened or read", failed);
    }
    size_t i = 0, j = 0;
    while (i < signedEntries.size() || j < found.size()) {
        const bool listed = i < signedEntries.size(), present = j < found.size();
        if (listed && (!present || signedEntries[i].path < found[j].path)) {
            return report_.fail(KAVO_ERR_SIG_MISSING_FILE, "a file of the signed manifest is missing",
                                signedEntries[i].path, static_cast<int>(i + 1));
        }
        const TreeEntry &entry = found[j];
        // Checked before the paths are compared, so a directory or link fails even at a path the
        // manifest lists.
        if (entry.kind != TreeKind::Regular) {
            const int code = entry.kind == TreeKind::EmptyDir || entry.kind == TreeKind::Unlistable
                                 ? KAVO_ERR_SIG_EXTRA_FILE
                                 : KAVO_ERR_SIG_NOT_REGULAR;
            return report_.fail(code, TreeKindWords(entry.kind), entry.path);
        }
        // The entry is unlisted either because the manifest is used up or because the entry sorts
        // before the next listed path.
        if (!listed || entry.path < signedEntries[i].path) {
            return report_.fail(KAVO_ERR_SIG_EXTRA_FILE, "a file the signed manifest does not list", entry.path);
        }
        ++i, ++j;
    }
    // The second pass reads each file once, only after the listing matched exactly.
    for (size_t k = 0; k < signedEntries.size(); ++k) {
        const SignedEntry &want = signedEntries[k];
        const int lineNo = static_cast<int>(k + 1);
        SignedEntry got;
        // The signed size is passed in, so a file of another length ends as SizeDiffers before its
        // hash is compared.
        switch (HashBeneath(patchFd, want.path, want.size, got)) {
        case HashResult::Ok:
            if (got.sha256 == want.sha256) break;
            return report_.fail(KAVO_ERR_SIG_FILE_MISMATCH, "the file's SHA-256 differs from the signed manifest",
                                want.path, lineNo);
        case HashResult::SizeDiffers:
            return report_.fail(KAVO_ERR_SIG_FILE_MISMATCH, "the file's size differs from the signed manifest",
                                want.path, lineNo);
        case HashResult::Missing:
            return report_.fail(KAVO_ERR_SIG_MISSING_FILE, "a file of the signed manifest is missing", want.path,
                                lineNo);
        case HashResult::NotRegular:
            return report_.fail(KAVO_ERR_SIG_NOT_REGULAR, "a link or another entry that is not a regular file",
                                want.path, lineNo);
        case HashResult::OpenFailed:
            return report_.fail(ERR_OPEN, "a file cannot be opened", want.path, lineNo);
        case HashResult::ReadFailed:
            return report_.fail(ERR_READ, "a file cannot be read", want.path, lineNo);
        }
        // Counts files verified so far, so after a failure the report holds how many passed before
        // it.
        report_.setFiles(lineNo);
    }
    return 0;
}

}  // namespace

int KAVOSignatureVerify(const char *szPatchDir, const char *szKeyDir, KAVO_SIGNATURE_REPORT *pReport)
{
    // A fresh Verification per call: no keys or report state carry over between calls.
    const int code = Verification(pReport).run(szPatchDir, szKeyDir);
    // No key is no failure of the appliance's: the state stays as it was.
    if (code != 0 && code != KAVO_ERR_SIG_NO_KEY) VLIBC_ERR_SET(code);
    return code;
}
