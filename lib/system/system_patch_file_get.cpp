#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string_view>

#include "kavo/signature.h"
#include "kavo/system.h"
#include "vlibc/error.h"
#include "vlibc/raii.h"

namespace {

// Payload and manifest files a system patch listing leaves out. The signed
// manifest and its signature have no line in "checksum.kavo" (it is one of
// the files they sign), so the recover patch could not verify them.
constexpr std::string_view kSkipped[] = {"hda1.tgz",         "indexdb.txz",  "kavohdpack_img.txz",
                                         "checksum.kavo",    "RedBoot.msys", KAVO_SIGNED_MANIFEST_FILE,
                                         KAVO_SIGNATURE_FILE};

bool IsRegularFile(DIR *dir, const dirent &entry)
{
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
    // Some file systems do not report the type in the entry.
    struct stat st;
    return ::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int KAVOSystemPatchFileGet(const char *szDir, char (*rgszPathInfo)[KAVO_PATCH_NAME_SLOT], size_t cbPathInfo,
                           int *pnCount)
{
    if (szDir == nullptr || rgszPathInfo == nullptr || pnCount == nullptr || cbPathInfo == 0) {
        VLIBC_LOG_ERR("parameter cannot be NULL");
        return -1;
    }
    vlibc::UniqueDir dir(::opendir(szDir));
    if (!dir) {
        VLIBC_LOG_ERR("failed to open %s directory", szDir);
        return -5;
    }
    *pnCount = 0;
    while (const dirent *entry = ::readdir(dir.get())) {
        if (!IsRegularFile(dir.get(), *entry)) continue;
        const std::string_view name(entry->d_name);
        bool skipped = false;
        for (const auto skip : kSkipped) skipped |= name == skip;
        if (skipped) continue;
        if (static_cast<size_t>(*pnCount) * KAVO_PATCH_NAME_SLOT >= cbPathInfo) {
            VLIBC_LOG_ERR("not enough space for rgszPathInfo[][]");
            return -7;
        }
        // A name that does not fit a slot would be copied back under another name.
        if (name.size() >= KAVO_PATCH_NAME_SLOT) {
            VLIBC_LOG_ERR("file name too long for rgszPathInfo[][]: %s", entry->d_name);
            return -1;
        }
        std::memcpy(rgszPathInfo[*pnCount], name.data(), name.size() + 1);
        ++*pnCount;
    }
    return 0;
}
