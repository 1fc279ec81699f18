// The entries beneath a patch directory, found and read without following
// links: every directory is opened beneath the one before with O_NOFOLLOW, so
// no name leads out of the patch, and a file is read through the descriptor
// its checks were made on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/signature/signed_manifest.h"
#include "kavo/signature.h"

namespace vlibc::internal {

enum class TreeKind { Regular, Link, Fifo, Socket, Device, EmptyDir, Unlistable };

struct TreeEntry {
    std::string path;
    TreeKind kind;
};

// What an entry of a kind other than Regular is, in words.
const char *TreeKindWords(TreeKind kind);

// Every entry beneath dirFd but directories that hold something, sorted by
// path; the signed manifest and its signature at the top are left out. A name
// the manifest cannot hold is listed as Unlistable and not entered. 0, or the
// errno of a directory that could not be opened or read (its path in failed).
int ListPatchTree(int dirFd, std::vector<TreeEntry> &entries, std::string &failed);

enum class HashResult { Ok, Missing, NotRegular, SizeDiffers, OpenFailed, ReadFailed };

// Opens path beneath dirFd, a component at a time, never following a link,
// and reads it once into its size and SHA-256. With a size (not UINT64_MAX)
// a file of another size is not read.
HashResult HashBeneath(int dirFd, std::string_view path, uint64_t expectedSize, SignedEntry &entry);

// A regular file at the top of dirFd (not a link unless blFollow), read whole
// when it has at most maxBytes. 0, or ENOENT, ELOOP (a link), EINVAL (not a
// regular file), EFBIG (too long) or the errno of the open or read.
int ReadTopFile(int dirFd, const char *szName, size_t maxBytes, std::string &text, bool blFollow = false);

// Fills the caller's report: once, whole, or not at all.
class SignatureReport {
public:
    explicit SignatureReport(KAVO_SIGNATURE_REPORT *pReport);
    void setFiles(int nFiles);
    void setKeyId(std::string_view keyId);
    // Records the failure in the report; returns code.
    int fail(int code, const char *szReason, std::string_view name = {}, int nLine = 0);

private:
    KAVO_SIGNATURE_REPORT *report_;
};

}  // namespace vlibc::internal
