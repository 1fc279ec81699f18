// The endings of the update run and the failure tail they share.
#include "run/updater_ending.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/updater_progress.h"
#include "common/updater_report.h"
#include "kavo/boot.h"
#include "kavo/service.h"
#include "run/updater_boot_patch.h"
#include "run/updater_payload.h"
#include "updater/result.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"
#include "vlibc/list.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

namespace {

// Size of the lists the reason reset works with.
constexpr int kReasonListSize = 1024;

// "kavob@ckup" under the volume goes; a failure is only logged.
void RemoveBackupDirectory(const UPDT_UPDATE_RUN &run)
{
    const std::string path = UPDTBootBackupDir(run.ctx.run.szVolume);
    const int result = UPDTRemoveBootBackup(run.ctx.run.szVolume);
    if (result != 0) VLIBC_LOG_ERR("fail to remove %s [%d]", path.c_str(), result);
}

// Changes back to the remembered directory and closes its handle. False when
// the change fails.
bool ReturnToRememberedDirectory(UPDT_UPDATE_RUN &run)
{
    const vlibc::UniqueFd remembered = std::move(run.remembered);
    return remembered && fchdir(remembered.get()) == 0;
}

// Puts the boot images back from the backup where the flash stage wrote them
// (not in a group update, which made no backup) and removes the staged
// payload from the run's volume. False when the boot partition cannot be mounted: the backup must
// then stay for a later rollback.
bool RollBack(UPDT_UPDATE_RUN &run)
{
    if (!run.blBootImagesWritten || run.ctx.run.blGroupUpdate) return true;

    kavo::BootPartMount boot(KAVO_BOOT_PART2_DEV);
    if (!boot.mounted()) {
        VLIBC_LOG_ERR("fail to rollback flash (mount)");
        return false;
    }
    if (KAVOBootRestorePatch(run.images, KAVO_BOOT_IMAGE_COUNT) != 0) VLIBC_LOG_ERR("fail to rollback flash (restore)");
    // Unmounting gives the boot lock back; it cannot fail.
    boot.unmount();
    UPDTRemoveStagedUpgradeFrom(run.ctx.run.szVolume);
    return true;
}

// Takes "hxr-upgrade" out of the "custom" list of one package service.
void ResetServiceReason(const char *szService, vlibc::UniqueSzList &custom)
{
    VLIBCSzListRemoveAll(custom.get());
    if (KAVOServiceCfgConfigInfoGet(szService, KAVO_SERVICE_CFG_INFO_CUSTOM, custom.addr()) != 0) {
        VLIBC_LOG_ERR_STATE("Failed to get info of %s ", szService);
        return;
    }
    const int index = VLIBCSzListFind(custom.get(), UPDT_UPGRADE_REASON);
    if (index < 0) return;
    if (VLIBCSzListRemove(custom.get(), index) == nullptr ||
        KAVOServiceCfgConfigInfoSet(szService, KAVO_SERVICE_CFG_INFO_CUSTOM, custom.get()) != 0) {
        VLIBC_LOG_ERR_STATE("Failed to reset %s ", szService);
    }
}

// On build 7135 a failed run takes the upgrade reason off every package
// service that still carries it. Failures are only logged.
void ResetUpgradeReason()
{
    char szBuild[16] = {};
    if (VLIBCFileGetKeyValue(UPDT_SYS_VERSION_FILE, "buildnumber", szBuild, sizeof(szBuild), 0) < 0) {
        VLIBC_LOG_ERR_STATE("Failed to get build number ");
        return;
    }
    if (std::string(szBuild) != UPDT_REASON_RESET_BUILD) {
        VLIBC_LOG_ERR("No need to reset reason for v.%s ", szBuild);
        return;
    }
    VLIBC_LOG_ERR("Start reset reason for v.%s ", szBuild);
    vlibc::UniqueSzList services(VLIBCSzListAlloc(kReasonListSize));
    vlibc::UniqueSzList custom(VLIBCSzListAlloc(kReasonListSize));
    if (!services || !custom) {
        VLIBC_LOG_ERR_STATE("Failed to alloc list ");
        return;
    }
    if (KAVOServiceEnum(services.addr()) != 0) {
        VLIBC_LOG_ERR_STATE("Failed to enum service ");
        return;
    }
    for (int i = 0; i < services.get()->nItem; ++i) {
        const char *szService = VLIBCSzListGet(services.get(), i);
        if (szService != nullptr && VLIBCServiceIsPackage(szService)) ResetServiceReason(szService, custom);
    }
}

// Every failed run ends here: the reason reset, the failure line in the
// system log and the history, the progress record with the negated code.
int FailureTail(int code, char letter)
{
    ResetUpgradeReason();
    char szText[64];
    std::snprintf(szText, sizeof(szText), "Failed to accomplish the update! (errno = %d)", code);
    VLIBC_LOG_ERR("%s", szText);
    UPDTAppendLog(szText);
    UPDTProgressSet(letter, -code);
    return code;
}

}  // namespace

int UPDTEndFailedRun(UPDT_UPDATE_RUN &run, const UPDT_STAGE_RESULT &failure)
{
    const UPDT_FAILURE_ROW &row = UPDTRunFailureRow(failure.failure);
    int code = row.code == UPDT_CODE_OF_STEP ? failure.stepCode : row.code;
    switch (row.ending) {
    case UPDT_ENDING::TAIL_ONLY:
        break;
    case UPDT_ENDING::STAGE:
        if (RollBack(run)) RemoveBackupDirectory(run);
        [[fallthrough]];
    case UPDT_ENDING::PLAIN:
        if (!ReturnToRememberedDirectory(run)) code = UPDT_ERR_RETURN_CWD;
        break;
    }
    return FailureTail(code, row.letter);
}

int UPDTEndSucceededRun(UPDT_UPDATE_RUN &run)
{
    RemoveBackupDirectory(run);
    if (!ReturnToRememberedDirectory(run)) {
        return FailureTail(UPDT_ERR_RETURN_CWD, UPDTSuccessLetter(run.ctx.opts.blFinishS));
    }
    UPDTProgressSucceeded(run.ctx.opts.blFinishS);
    return UPDT_OK;
}
