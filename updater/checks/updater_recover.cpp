// The recover-patch check and the check of the version on the disks.
#include "checks/updater_recover.h"

#include <cstdio>

#include "checks/updater_upgrade_path.h"
#include "common/updater_util.h"
#include "firmware/updater_mount.h"
#include "firmware/updater_verify.h"
#include "updater/result.h"
#include "vlibc/error.h"

int UPDTCheckRecoverPatch(const char *szRoot)
{
    char szDir[1024];
    // A null szRoot counts as empty, so the patch is looked for at "/.kavo/patch"; a longer path
    // is cut at 1023 characters.
    std::snprintf(szDir, sizeof(szDir), "%s%s", szRoot != nullptr ? szRoot : "", UPDT_RECOVER_PATCH_SUBDIR);
    // Any nonzero verifier code becomes UPDT_FAILED; the verifier's own code is not passed on.
    if (KAVOBootVerifyPatch(szDir) != 0) {
        VLIBC_LOG_ERR("fail to verify recover patch at %s", szDir);
        return UPDT_FAILED;
    }
    return UPDT_OK;
}

int UPDTCheckDiskVersion(const char *szPatchDir, int blNetInstall)
{
    // The zeroed record only receives what is read from szPatchDir; with a null szPatchDir this
    // empty record is what gets checked.
    UPDT_PATCH_INFO patch{};
    return UPDTCheckDiskSystem(blNetInstall, szPatchDir, &patch);
}

int UPDTCheckDiskSystem(int blNetInstall, const char *szPatchDir, UPDT_PATCH_INFO *pPatch, bool blReadOnly)
{
    // The mount is held by root for the whole function, so each return below leaves through its
    // destructor.
    UPDTRootMount root(blNetInstall, blReadOnly);
    if (!root.mounted()) return UPDT_ERR_MOUNT_ROOT;

    int result = UPDT_OK;
    UPDT_SYS_INFO installed{};
    // A disk without a readable system accepts any patch.
    if (UPDTGetSysInfo(UPDT_ROOT_MOUNT_POINT, &installed, &result) != 0) return UPDT_OK;
    if (szPatchDir != nullptr && UPDTGetPatchInfo(szPatchDir, pPatch, &result) != 0) return result;
    // The 1 lets a patch of the installed build pass, and a nonzero blNetInstall skips the release
    // and package rules.
    if (UPDTCheckUpgradePath(&installed, pPatch, blNetInstall, 1, &result) != 0) return result;
    return UPDT_OK;
}
