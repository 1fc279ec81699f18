// The recover-patch backup of the update run's payload stage.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <string>

#include "checks/updater_recover.h"
#include "common/updater_execute.h"
#include "common/updater_fs.h"
#include "firmware/updater_mount.h"
#include "kavo/system.h"
#include "run/updater_scratch.h"
#include "vlibc/error.h"

namespace {

// The listing's table: 32 names of at most 63 characters.
constexpr int kMaxPatchFiles = 32;

// Says whether the system partition has room for the copies; only informs.
// False when its statistics cannot be read.
bool CheckSpace(const std::string &patchDir, const char (*rgszNames)[KAVO_PATCH_NAME_SLOT], int nNames)
{
    struct statvfs fs;
    if (statvfs(UPDT_ROOT_MOUNT_POINT, &fs) != 0) {
        VLIBC_LOG_ERR("failed to statfs %s", UPDT_ROOT_MOUNT_POINT);
        VLIBC_LOG_ERR("not enough space for backup kavo image.");
        return false;
    }
    long long left = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
    for (int i = 0; i < nNames; ++i) {
        const std::string path = UPDTJoinPath(patchDir, rgszNames[i]);
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            VLIBC_LOG_ERR("can't stat file %s", path.c_str());
            return true;
        }
        left -= static_cast<long long>(st.st_blocks) * 512;
    }
    if (left < 0) VLIBC_LOG_ERR("not enough space.");
    return true;
}

// Copies the listed files and collects their manifest lines. False (logged) on the first failure.
bool CopyFiles(const std::string &patchDir, const std::string &target, const char (*rgszNames)[KAVO_PATCH_NAME_SLOT],
               int nNames, UPDTScratchManifest &manifest)
{
    const std::string patchManifest = UPDTJoinPath(patchDir, KAVO_CHECKSUM_FILE);
    for (int i = 0; i < nNames; ++i) {
        const char *szName = rgszNames[i];
        const std::string source = UPDTJoinPath(patchDir, szName);
        if (UPDTRun("/bin/cp", "-f", source.c_str(), target.c_str()) != 0) {
            VLIBC_LOG_ERR("fail to backup image files. file(%s), to path(%s)", szName, target.c_str());
            return false;
        }
        // A patch's file name is looked for as plain text.
        const int status = manifest.AppendLinesNaming(szName, patchManifest.c_str(), true);
        if (status != 0) {
            VLIBC_LOG_ERR("failed to get checksum, file(%s), Error[%d]", szName, status);
            return false;
        }
    }
    return true;
}

}  // namespace

int UPDTBackupRecoverPatch(const UPDT_RUN &run)
{
    const std::string patchDir = run.szPatchDir;
    char rgszNames[kMaxPatchFiles][KAVO_PATCH_NAME_SLOT] = {};
    int nNames = 0;
    if (KAVOSystemPatchFileGet(patchDir.c_str(), rgszNames, sizeof(rgszNames), &nNames) < 0) {
        VLIBC_LOG_ERR("fail to get system patch file names");
        return -1;
    }

    // Unmounted on every path from here on.
    const UPDTRootMount root(run.blNetInstall);
    if (!root.mounted()) return -1;
    const std::string target = std::string(UPDT_ROOT_MOUNT_POINT) + UPDT_RECOVER_PATCH_SUBDIR;
    if (!CheckSpace(patchDir, rgszNames, nNames)) return -1;

    int status = UPDTRun("/bin/rm", "-rf", target.c_str());
    if (status != 0) {
        VLIBC_LOG_ERR("fail to clear kavo boot folder (%s). WEXITSTATUS()=%d", target.c_str(), status);
    }
    status = UPDTRun("/bin/mkdir", "-p", "-m", "0755", target.c_str());
    if (status != 0) {
        VLIBC_LOG_ERR("fail to create kavo boot folder (%s). WEXITSTATUS()=%d", target.c_str(), status);
        VLIBC_LOG_ERR("fail to make kavo boot folder (%s).", target.c_str());
        return -1;
    }

    UPDTScratchManifest manifest(UPDT_RECOVER_MANIFEST_TMP);
    bool blCopied = CopyFiles(patchDir, target, rgszNames, nNames, manifest);
    // Without a selected line there is no manifest to copy: an empty listing fails here.
    // Published whole: a power cut leaves no torn manifest that would pass
    // the recover patch's check with lines missing.
    if (blCopied && manifest.Publish(UPDTJoinPath(target, KAVO_CHECKSUM_FILE), "-af") != 0) {
        VLIBC_LOG_ERR("failed to update recover patch checksum");
        blCopied = false;
    }
    if (!blCopied) {
        VLIBC_LOG_ERR("fail to back up image to %s", target.c_str());
        return -1;
    }
    VLIBC_LOG_ERR("successfully backup image for System Migration in path (%s).", target.c_str());
    return 0;
}
