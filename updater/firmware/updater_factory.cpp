#include "firmware/updater_factory.h"

#include <syslog.h>

#include "common/updater_run.h"
#include "firmware/updater_grub.h"
#include "firmware/updater_verify.h"
#include "kavo/boot.h"
#include "updater/result.h"
#include "vlibc/error.h"
#include "vlibc/raii.h"

namespace {
constexpr int kAttempts = 5;
}  // namespace

int UPDTUpdateFactoryPartition(int *pStop)
{
    // The factory partition is unmounted once more on the way out, whatever happened.
    vlibc::ScopeGuard unmount([] { KAVOBootPart1Umount(); });
    if (pStop == nullptr) {
        VLIBC_LOG_ERR("Error parameter");
        return UPDT_ERR_FLASH;
    }

    const bool blGroupUpdate = UPDTRunSettings().blGroupUpdate != 0;
    *pStop = 0;
    int result = UPDT_ERR_FLASH;
    bool blVerifyFailed = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int updated = UPDTUpdateGrub();
        if (updated < 0) {
            VLIBC_LOG(LOG_INFO, "failed to update factory partition, retry %d", attempt);
            result = updated;
            continue;
        }
        // An attempt whose copy failed verification has already stamped the
        // partition with the patch's version record, so a later decision may
        // find nothing to do: that boot loader still has to pass verification
        // before the update counts as done.
        if (updated == 0 && !blVerifyFailed) return UPDT_OK;

        // Prove the boot-loader directory against its manifest.
        kavo::BootPartMount factory(KAVO_BOOT_PART1_DEV);
        if (!factory.mounted()) {
            VLIBC_LOG_ERR("Failed to mount factory partition");
            result = UPDT_ERR_FLASH;
            continue;
        }
        const int verified = KAVOFactoryVerifyPatch(updated > 0 ? updated : 1);
        factory.unmount();
        if (verified == 0) return UPDT_OK;

        VLIBC_LOG_ERR("failed to verify images, retry %d", attempt);
        result = UPDT_ERR_FLASH;
        blVerifyFailed = true;
        if (blGroupUpdate) {
            // In a group update the run is told to stop instead of retrying.
            *pStop = 1;
            return result;
        }
    }
    return result;
}
