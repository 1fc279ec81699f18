// The program's entry: start records, platform facts, options, mode dispatch.
#include "updater.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kavo/boot.h"
#include "updater_boot.h"
#include "updater_hook.h"
#include "updater_notice.h"
#include "updater_paths.h"
#include "updater_recover.h"
#include "updater_report.h"
#include "updater_result.h"
#include "updater_util.h"
#include "vlibc/error.h"
#include "vlibc/support.h"

namespace {

// Settings the start of the run keeps for the flash update stage.
bool gBootPartitionsSupported = false;

// Enters the directory a job option named; false (logged) when it cannot.
bool EnterJobDirectory(const char *szDir)
{
    if (chdir(szDir) == 0) return true;
    const int err = errno;
    VLIBC_LOG_ERR("fail to chdir, errno = %d, %s", err, std::strerror(err));
    return false;
}

// A mode whose job this build does not carry yet ends the run as a failure.
int ModeUnavailable(const char *szMode)
{
    VLIBC_LOG_ERR("%s is not available in this build", szMode);
    return UPDT_FAILED;
}

}  // namespace

int UPDTMain(int argc, char **argv)
{
    UPDT_OPTIONS opts;
    UPDTRunInit(&gUpdtRun, &opts);

    gBootPartitionsSupported = KAVOBootPartitionsSupported();
    gUpdtRun.blEmmcBoot = VLIBCSupportGet("support_emmc_boot");

    VLIBC_LOG_ERR("Start of the updater...");
    UPDTAppendLog("Start of the update...");

    switch (UPDTParseOptions(argc, argv, &gUpdtRun, &opts, gUpdtRun.szPatchDir, sizeof(gUpdtRun.szPatchDir))) {
    case UPDT_PARSE_HELP:
        VLIBCBannerPrint();
        UPDTPrintUsage();
        return UPDT_OK;
    case UPDT_PARSE_BIOS:
        if (!EnterJobDirectory(gUpdtRun.szPatchDir)) return UPDT_ERR_CHDIR;
        return ModeUnavailable("the BIOS upgrade");
    case UPDT_PARSE_FACTORY:
        if (!EnterJobDirectory(gUpdtRun.szPatchDir)) return UPDT_ERR_CHDIR;
        {
            int stop = 0;
            return UPDTUpdateFactoryPartition(&stop);
        }
    case UPDT_PARSE_ERROR:
        // Logged by the parser; the caller finds the failure at letter "A".
        UPDTProgressSet(UPDT_STAGE_CHECK, UPDT_OPTION_ERROR_PROGRESS);
        return UPDT_FAILED;
    case UPDT_PARSE_END:
        break;
    }

    // The network installer boots without "/initrd".
    gUpdtRun.blNetInstall = access(UPDT_NET_INSTALL_MARKER, F_OK) != 0 ? 1 : 0;
    if (gUpdtRun.blNetInstall && access(UPDT_NET_INSTALL_SCRIPT, F_OK) == 0 &&
        UPDTExecute(UPDT_NET_INSTALL_SCRIPT) == 0) {
        VLIBC_LOG_ERR("Disable NCQ done");
    }

    // One mode, first match wins. In network-install mode -p and -k are
    // ignored and the update run takes place.
    if (opts.blDiskCheck) {
        if (!gUpdtRun.blNetInstall) {
            VLIBC_LOG_ERR("Bad parameters: is network install: %d", gUpdtRun.blNetInstall);
            return UPDT_FAILED;
        }
        return UPDTCheckDiskVersion(gUpdtRun.szVolume, gUpdtRun.blNetInstall);
    }
    if (opts.blRecoverCheck) return UPDTCheckRecoverPatch(opts.szRecoverRoot);
    if (!gUpdtRun.blNetInstall) {
        if (opts.blNotice) return CheckPackageSizeFullVolume();
        if (opts.blPreHook) return UPDTRunHooks(UPDT_HOOK_PRE);
        if (opts.blPostHook) return UPDTRunHooks(UPDT_HOOK_POST);
    }
    return ModeUnavailable("the update run");
}
