#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/checksum/checksum_manifest.h"
#include "internal/file/dir_sync.h"
#include "internal/file/fixed_path.h"
#include "kavo/system.h"
#include "vlibc/error.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

namespace {

// Writes the text to a temporary file beside the manifest and renames it over
// the manifest, so a reader never meets half a manifest.
int ReplaceManifest(const std::string &dir, const std::string &text)
{
    const std::string manifest = dir + "/" + KAVO_CHECKSUM_FILE;
    std::string temp = manifest + ".XXXXXX";
    vlibc::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return ERR_OPEN;
    vlibc::ScopeGuard removeTemp([&temp] { ::unlink(temp.c_str()); });
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = VLIBCProcWrite(fd.get(), text.data() + done, text.size() - done);
        if (n <= 0) return ERR_WRITE;
        done += static_cast<size_t>(n);
    }
    if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) return ERR_WRITE;
    // What another user left at the manifest's name is moved aside, not
    // replaced: only root's own manifest is renamed over.
    if (!vlibc::internal::MoveAsideForeignEntry(manifest.c_str())) return ERR_RENAME;
    if (::rename(temp.c_str(), manifest.c_str()) != 0) return ERR_RENAME;
    removeTemp.dismiss();
    vlibc::internal::SyncParentDir(manifest.c_str());
    return 0;
}

// True when szName is the manifest itself (or another name of its file): its
// entry would describe the manifest before it is replaced, never after.
bool IsTheManifest(const std::string &dir, const char *szName, const struct stat &manifest)
{
    struct stat st;
    const std::string path = dir + "/" + szName;
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == manifest.st_dev && st.st_ino == manifest.st_ino;
}

}  // namespace

int KAVOChecksumManifestWriteEx(const char *szDir, const char *const *rgszNames, int nNames, int blTrailer,
                                int *pnFailed, int nFlags)
{
    int nFailedSink;
    int &nFailed = pnFailed != nullptr ? *pnFailed : nFailedSink;
    nFailed = -1;
    if (szDir == nullptr || szDir[0] == '\0') return KAVO_ERR_NO_DIR;
    if (nNames < 0 || (rgszNames == nullptr && nNames > 0) || !vlibc::internal::KnownChecksumFlags(nFlags)) {
        return ERR_BAD_PARAMETER;
    }

    const std::string dir(szDir);
    struct stat manifest;
    const bool blManifestExists = ::lstat((dir + "/" + KAVO_CHECKSUM_FILE).c_str(), &manifest) == 0;
    std::string text;
    uint64_t sumSize = 0, sumPosition = 0, sumSample = 0;
    for (int i = 0; i < nNames; ++i) {
        char szEntry[KAVO_CHECKSUM_LINE_MAX + 2];
        if (blManifestExists && rgszNames[i] != nullptr && IsTheManifest(dir, rgszNames[i], manifest)) {
            nFailed = i;
            return ERR_BAD_PARAMETER;
        }
        if (const int code = KAVOChecksumEntryLineGetEx(szDir, rgszNames[i], szEntry, sizeof(szEntry), nFlags)) {
            nFailed = i;
            return code;
        }
        std::string_view entry(szEntry);
        text += entry;
        entry.remove_suffix(1);  // the newline
        // The writer made these fields; they are numbers.
        std::string_view fields[5];
        vlibc::internal::SplitFields(entry, fields, 5);
        const auto number = [](std::string_view field) { return vlibc::internal::ParseDecimal(field, 20).value_or(0); };
        sumSize += number(fields[1]);
        sumPosition += number(fields[3]);
        sumSample += number(fields[4]);
    }
    if (blTrailer) {
        text += std::string("# ") + KAVO_CHECKSUM_TRAILER_KEYWORD + " " + std::to_string(sumSize) + " " +
                std::to_string(sumPosition) + " " + std::to_string(sumSample) + "\n";
    }
    return ReplaceManifest(dir, text);
}

int KAVOChecksumManifestWrite(const char *szDir, const char *const *rgszNames, int nNames, int blTrailer, int *pnFailed)
{
    return KAVOChecksumManifestWriteEx(szDir, rgszNames, nNames, blTrailer, pnFailed, 0);
}
