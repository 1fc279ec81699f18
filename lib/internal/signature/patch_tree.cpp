/*
 * Lists, hashes and reads the files of a patch directory through descriptors, never through paths
 * looked up from the root. ListPatchTree clears the caller's vector, has TreeWalk recurse with
 * openat and fstatat on each parent's descriptor, and then sorts what was gathered. TreeWalk holds
 * references to the caller's vector and failure path and writes into them directly. HashBeneath
 * fills a SignedEntry with a file's size and SHA-256, and ReadTopFile loads a small top-level
 * file. SignatureReport writes into a caller-owned report and does nothing when that report is
 * null.
 */
#include "internal/signature/patch_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "internal/file/name_beneath.h"
#include "internal/signature/ed25519.h"
#include "vlibc/raii.h"

namespace vlibc::internal {

namespace {

// Large reads: the hash, not the system calls, sets the pace.
constexpr size_t kReadChunk = size_t{256} * 1024;

// Called only for entries that are neither regular files nor directories, so any mode left after
// the three tests is reported as Device.
TreeKind KindOf(mode_t mode)
{
    if (S_ISLNK(mode)) return TreeKind::Link;
    if (S_ISFIFO(mode)) return TreeKind::Fifo;
    if (S_ISSOCK(mode)) return TreeKind::Socket;
    return TreeKind::Device;
}

// Depth-first walker: each nested directory is a new walk call on its own descriptor. The first
// error stops the whole walk and leaves failed_ set.
class TreeWalk {
public:
    TreeWalk(std::vector<TreeEntry> &entries, std::string &failed) : entries_(entries), failed_(failed) {}

    // The entries of the directory at prefix (its path with a trailing "/",
    // "" at the top). 0 or an errno.
    int walk(int dirFd, const std::string &prefix)
    {
        // The stream takes its own descriptor; dirFd stays the caller's.
        const int streamFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // On success fdopendir owns streamFd, so the descriptor is closed by hand only when openat
        // worked and fdopendir did not; errno is saved first because close may change it.
        UniqueDir dir(streamFd < 0 ? nullptr : ::fdopendir(streamFd));
        if (!dir) {
            const int err = errno;
            if (streamFd >= 0) ::close(streamFd);
            return failAt(prefix, err);
        }
        size_t found = 0;
        for (;;) {
            // readdir returns null both at the end and on error, so errno is cleared before each
            // call to tell the two apart.
            errno = 0;
            const dirent *ent = ::readdir(dir.get());
            if (ent == nullptr) {
                if (errno != 0) return failAt(prefix, errno);
                break;
            }
            const std::string_view name(ent->d_name);
            if (name == "." || name == "..") continue;
            // These names are skipped only at the top and are not counted in found; deeper down
            // they go through entry like any other name.
            if (prefix.empty() && (name == KAVO_SIGNED_MANIFEST_FILE || name == KAVO_SIGNATURE_FILE)) continue;
            ++found;
            if (const int err = entry(dirFd, prefix, ent->d_name)) return err;
        }
        // A directory with nothing listed in it is recorded without its trailing slash, e.g.
        // prefix "a/b/" gives "a/b". A directory holding only an empty directory counts that
        // child, so only the innermost one is listed, and the top is never listed.
        if (found == 0 && !prefix.empty())
            entries_.push_back({prefix.substr(0, prefix.size() - 1), TreeKind::EmptyDir});
        return 0;
    }

private:
    int entry(int dirFd, const std::string &prefix, const char *szName)
    {
        std::string path = prefix + szName;
        // A name that SignedPathProblem rejects is listed but neither stat'ed nor entered, so
        // nothing below a bad directory name is seen.
        if (SignedPathProblem(path) != nullptr) {
            entries_.push_back({std::move(path), TreeKind::Unlistable});
            return 0;
        }
        struct stat st;
        if (::fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) != 0) return failAt(path, errno);
        if (S_ISREG(st.st_mode)) {
            entries_.push_back({std::move(path), TreeKind::Regular});
            return 0;
        }
        if (!S_ISDIR(st.st_mode)) {
            entries_.push_back({std::move(path), KindOf(st.st_mode)});
            return 0;
        }
        // If the name has turned into a link or a non-directory since fstatat, the open fails and
        // the walk ends with that path in failed_.
        UniqueFd sub(::openat(dirFd, szName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) return failAt(path, errno);
        return walk(sub.get(), path + "/");
    }

    int failAt(std::string_view path, int err)
    {
        // The top has an empty prefix and is reported as "."; an errno of 0 becomes EIO, so a
        // failure never returns 0.
        failed_ = path.empty() ? "." : std::string(path);
        return err != 0 ? err : EIO;
    }

    std::vector<TreeEntry> &entries_;
    std::string &failed_;
};

}  // namespace

const char *TreeKindWords(TreeKind kind)
{
    switch (kind) {
    case TreeKind::Regular:
        return "a regular file";
    case TreeKind::Link:
        return "a symbolic link, not a regular file";
    case TreeKind::Fifo:
        return "a FIFO, not a regular file";
    case TreeKind::Socket:
        return "a socket, not a regular file";
    case TreeKind::Device:
        return "a device, not a regular file";
    case TreeKind::EmptyDir:
        return "a directory that holds no file, which the manifest cannot list";
    case TreeKind::Unlistable:
        return "a name the manifest cannot hold (white space, control or non-ASCII characters, or too long)";
    }
    return "unknown";
}

int ListPatchTree(int dirFd, std::vector<TreeEntry> &entries, std::string &failed)
{
    // On failure the vector keeps whatever the walk gathered, unsorted.
    entries.clear();
    TreeWalk walk(entries, failed);
    if (const int err = walk.walk(dirFd, "")) return err;
    // Sorting by path puts entries in the order that ParseSignedManifest requires of manifest
    // lines.
    std::sort(entries.begin(), entries.end(), [](const TreeEntry &a, const TreeEntry &b) { return a.path < b.path; });
    return 0;
}

HashResult HashBeneath(int dirFd, std::string_view path, uint64_t expectedSize, SignedEntry &entry)
{
    UniqueFd parent;
    std::string last;
    // ENOENT gives Missing, ENOTDIR or ELOOP gives NotRegular, and any other error gives
    // OpenFailed.
    if (const int err = OpenParentBeneath(dirFd, path, parent, last)) {
        return err == ENOENT                    ? HashResult::Missing
               : err == ENOTDIR || err == ELOOP ? HashResult::NotRegular
                                                : HashResult::OpenFailed;
    }
    // Non-blocking: a FIFO put in a file's place does not hold the open.
    UniqueFd fd(::openat(parent ? parent.get() : dirFd, last.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // When parent is empty, the last name is opened relative to dirFd. ELOOP here means that name
    // is a symbolic link, which O_NOFOLLOW refuses.
    if (!fd) {
        return errno == ENOENT ? HashResult::Missing : errno == ELOOP ? HashResult::NotRegular : HashResult::OpenFailed;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return HashResult::ReadFailed;
    // The type is checked on the opened descriptor itself, so what is hashed is the file that was
    // checked.
    if (!S_ISREG(st.st_mode)) return HashResult::NotRegular;
    // The path and size are filled in before the size check, so on SizeDiffers the entry holds the
    // size found rather than the one expected.
    entry.path = std::string(path);
    entry.size = static_cast<uint64_t>(st.st_size);
    // e.g. an expected size of 100 with a 120-byte file returns SizeDiffers without reading
    // anything.
    if (expectedSize != UINT64_MAX && entry.size != expectedSize) return HashResult::SizeDiffers;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    Sha256 sha;
    const std::unique_ptr<char[]> buf(new char[kReadChunk]);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.get(), kReadChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return HashResult::ReadFailed;
        if (n == 0) break;
        sha.update(buf.get(), static_cast<size_t>(n));
        total += static_cast<uint64_t>(n);
    }
    // A file that grew or shrank while it was read is not the one measured.
    if (total != entry.size) return HashResult::SizeDiffers;
    return sha.final(entry.sha256) ? HashResult::Ok : HashResult::ReadFailed;
}

int ReadTopFile(int dirFd, const char *szName, size_t maxBytes, std::string &text, bool blFollow)
{
    // Without blFollow, O_NOFOLLOW makes a link fail with ELOOP.
    UniqueFd fd(::openat(dirFd, szName, O_RDONLY | (blFollow ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return errno;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    // The size is checked before any memory is taken, and a file of exactly maxBytes is accepted.
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return EFBIG;
    text.assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // Bytes beyond the size seen are not read: the file is taken as it was then.
    text.resize(got);
    return 0;
}

// Every field is reset first, so a report that is filled only in part shows no values from an
// earlier use.
SignatureReport::SignatureReport(KAVO_SIGNATURE_REPORT *pReport) : report_(pReport)
{
    if (report_ == nullptr) return;
    report_->nFiles = 0;
    report_->nLine = 0;
    report_->szName[0] = '\0';
    report_->szKeyId[0] = '\0';
    report_->szReason = nullptr;
}

void SignatureReport::setFiles(int nFiles)
{
    if (report_ != nullptr) report_->nFiles = nFiles;
}

void SignatureReport::setKeyId(std::string_view keyId)
{
    if (report_ == nullptr) return;
    // Truncated to the buffer size less one byte, which holds the terminator.
    const size_t n = std::min(keyId.size(), sizeof(report_->szKeyId) - 1);
    std::memcpy(report_->szKeyId, keyId.data(), n);
    report_->szKeyId[n] = '\0';
}

int SignatureReport::fail(int code, const char *szReason, std::string_view name, int nLine)
{
    if (report_ == nullptr) return code;
    const size_t n = std::min(name.size(), sizeof(report_->szName) - 1);
    std::memcpy(report_->szName, name.data(), n);
    report_->szName[n] = '\0';
    report_->nLine = nLine;
    // The pointer itself is stored, not a copy, so szReason must stay valid for as long as the
    // report is read.
    report_->szReason = szReason;
    return code;
}

}  // namespace vlibc::internal
