// The program's entry: start records, platform facts, options, mode dispatch.
#include "updater.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kavo/boot.h"
#include "updater_boot.h"
#include "updater_hook.h"
#include "updater_report.h"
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
    return -1;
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
        return 0;
    case UPDT_PARSE_BIOS:
        if (!EnterJobDirectory(gUpdtRun.szPatchDir)) return 3;
        return ModeUnavailable("the BIOS upgrade");
    case UPDT_PARSE_FACTORY:
        if (!EnterJobDirectory(gUpdtRun.szPatchDir)) return 3;
        {
            int stop = 0;
            return UPDTUpdateFactoryPartition(&stop);
        }
    case UPDT_PARSE_END:
        break;
    }

    gUpdtRun.blNetInstall = access("/initrd", F_OK) != 0 ? 1 : 0;
    // In network-install mode -k is ignored and the update run takes place.
    if (!gUpdtRun.blNetInstall && opts.blPreHook) return UPDTRunHooks(UPDT_HOOK_PRE);
    if (!gUpdtRun.blNetInstall && opts.blPostHook) return UPDTRunHooks(UPDT_HOOK_POST);
    return ModeUnavailable("the update run");
}
