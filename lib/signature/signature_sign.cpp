/*
 * Signs a patch directory with an Ed25519 private key. Sign loads the key, lists the patch tree,
 * hashes each regular file into a manifest text, signs that text, and writes the manifest and a
 * signature line at the top of the patch. Any tree entry that is not a regular file, or a file
 * that cannot be hashed, stops signing before anything is written. Failures go through the
 * SignatureReport, and KAVOSignatureSign sets the library error from the returned code.
 */
#include <fcntl.h>
#include <unistd.h>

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

// Replaces szName at the top of dirFd with text (never through a link left there).
bool WriteTopFile(int dirFd, const char *szName, std::string_view text)
{
    // The old entry is removed first so the exclusive create below can succeed; a name that is
    // already absent is fine.
    if (::unlinkat(dirFd, szName, 0) != 0 && errno != ENOENT) return false;
    // O_EXCL with O_NOFOLLOW means anything recreated at the name after the unlink makes the open
    // fail, rather than being written through.
    vlibc::UniqueFd fd(::openat(dirFd, szName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return false;
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        // An interrupted write is retried; a partial write continues from done.
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure so the loop cannot spin forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the caller goes on to the next file.
    return ::fsync(fd.get()) == 0;
}

int Sign(const char *szPatchDir, const char *szKeyPath, SignatureReport &report)
{
    if (szPatchDir == nullptr || szKeyPath == nullptr)
        return report.fail(ERR_BAD_PARAMETER, "no directory or key given");
    std::string pem;
    if (ReadTopFile(AT_FDCWD, szKeyPath, kKeyFileMax, pem, true) != 0) {
        return report.fail(KAVO_ERR_SIG_PRIVATE_KEY, "the key cannot be read, or is longer than 64 KiB", szKeyPath);
    }
    const PKey key = ParsePrivateKey(pem);
    SignatureLine line;
    // A key that does not parse and a key for which KeyId yields nothing both end as an empty id.
    line.keyId = key ? KeyId(key.get()) : std::string();
    if (line.keyId.empty()) {
        return report.fail(KAVO_ERR_SIG_PRIVATE_KEY, "the key is not an unencrypted Ed25519 private key in PEM",
                           szKeyPath);
    }
    // Recorded early so the report names the key even when a later step fails.
    report.setKeyId(line.keyId);

    vlibc::UniqueFd patch(::open(szPatchDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!patch) return report.fail(ERR_OPEN, "the patch directory cannot be opened", szPatchDir);
    std::vector<TreeEntry> found;
    std::string failed;
    if (ListPatchTree(patch.get(), found, failed) != 0) {
        return report.fail(ERR_READ, "a directory of the patch cannot be opened or read", failed);
    }
    // An empty tree is refused, so a signature never covers an empty manifest.
    if (found.empty()) return report.fail(KAVO_ERR_SIG_MANIFEST, "the patch holds no file to sign", szPatchDir);
    std::string manifest;
    for (const TreeEntry &entry : found) {
        // The first non-regular entry rejects the whole patch. An empty or unlistable directory
        // counts as a manifest problem; anything else, such as a link, counts as not regular.
        if (entry.kind != TreeKind::Regular) {
            const int code = entry.kind == TreeKind::EmptyDir || entry.kind == TreeKind::Unlistable
                                 ? KAVO_ERR_SIG_MANIFEST
                                 : KAVO_ERR_SIG_NOT_REGULAR;
            return report.fail(code, TreeKindWords(entry.kind), entry.path);
        }
        SignedEntry signedEntry;
        // A failed read and a size change during the read share ERR_READ.
        switch (HashBeneath(patch.get(), entry.path, UINT64_MAX, signedEntry)) {
        case HashResult::Ok:
            break;
        case HashResult::NotRegular:
            return report.fail(KAVO_ERR_SIG_NOT_REGULAR, "a link or another entry that is not a regular file",
                               entry.path);
        case HashResult::Missing:
        case HashResult::OpenFailed:
            return report.fail(ERR_OPEN, "a file cannot be opened", entry.path);
        case HashResult::SizeDiffers:
        case HashResult::ReadFailed:
            return report.fail(ERR_READ, "a file cannot be read (or changed while it was read)", entry.path);
        }
        // Lines keep the order ListPatchTree gave, the same listing checkFiles walks when
        // verifying.
        manifest += FormatSignedEntry(signedEntry);
    }
    // One signature covers the whole manifest text.
    if (!Ed25519Sign(key.get(), manifest, line.signature)) {
        return report.fail(KAVO_ERR_SIG_PRIVATE_KEY, "the key cannot sign", szKeyPath);
    }
    // The old signature goes first: a manifest without its signature never
    // passes for signed.
    if (::unlinkat(patch.get(), KAVO_SIGNATURE_FILE, 0) != 0 && errno != ENOENT) {
        return report.fail(ERR_WRITE, "the old signature cannot be removed", KAVO_SIGNATURE_FILE);
    }
    if (!WriteTopFile(patch.get(), KAVO_SIGNED_MANIFEST_FILE, manifest)) {
        return report.fail(ERR_WRITE, "the signed manifest cannot be written", KAVO_SIGNED_MANIFEST_FILE);
    }
    if (!WriteTopFile(patch.get(), KAVO_SIGNATURE_FILE, FormatSignatureLine(line))) {
        return report.fail(ERR_WRITE, "the signature cannot be written", KAVO_SIGNATURE_FILE);
    }
    // The file count is set only once both files are written.
    report.setFiles(static_cast<int>(found.size()));
    return 0;
}

}  // namespace

// Returns 0 or the failure's code; the same code is set as the library error.
int KAVOSignatureSign(const char *szPatchDir, const char *szKeyPath, KAVO_SIGNATURE_REPORT *pReport)
{
    SignatureReport report(pReport);
    const int code = Sign(szPatchDir, szKeyPath, report);
    if (code != 0) VLIBC_ERR_SET(code);
    return code;
}
