// The program's entry: start records, platform facts, options, mode dispatch.
#include "updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "checks/updater_hook.h"
#include "checks/updater_notice.h"
#include "checks/updater_recover.h"
#include "checks/updater_signature.h"
#include "common/updater_dir_trust.h"
#include "common/updater_execute.h"
#include "common/updater_options.h"
#include "common/updater_paths.h"
#include "common/updater_report.h"
#include "common/updater_run.h"
#include "firmware/updater_bios.h"
#include "firmware/updater_factory.h"
#include "kavo/boot.h"
#include "run/updater_update_run.h"
#include "updater/result.h"
#include "vlibc/error.h"
#include "vlibc/support.h"

namespace {

// After the last option: the network-install test and script, then one mode,
// first match wins. In network-install mode -p and -k are ignored and the
// update run takes place. szStartPath is the program's first command-line word.
int RunMode(UPDT_CONTEXT &ctx, const char *szStartPath)
{
    // The network installer boots without "/initrd".
    ctx.run.blNetInstall = access(UPDT_NET_INSTALL_MARKER, F_OK) != 0 ? 1 : 0;
    if (ctx.run.blNetInstall && access(UPDT_NET_INSTALL_SCRIPT, F_OK) == 0 &&
        UPDTExecute(UPDT_NET_INSTALL_SCRIPT) == 0) {
        VLIBC_LOG_ERR("Disable NCQ done");
    }

    if (ctx.opts.blDiskCheck) {
        if (!ctx.run.blNetInstall) {
            VLIBC_LOG_ERR("Bad parameters: is network install: %d", ctx.run.blNetInstall);
            return UPDT_FAILED;
        }
        return UPDTCheckDiskVersion(ctx.run.szVolume, ctx.run.blNetInstall);
    }
    if (ctx.opts.blRecoverCheck) return UPDTCheckRecoverPatch(ctx.opts.szRecoverRoot);
    if (!ctx.run.blNetInstall) {
        if (ctx.opts.blNotice) return CheckPackageSizeFullVolume();
        if (ctx.opts.blPreHook) return UPDTRunHooks(UPDT_HOOK_PRE);
        if (ctx.opts.blPostHook) return UPDTRunHooks(UPDT_HOOK_POST);
    }
    return UPDTUpdateRun(ctx, szStartPath);
}

}  // namespace

int UPDTMain(int argc, char **argv)
{
    // What the run makes is writable by root alone, whatever umask the caller had.
    umask(022);
    UPDT_CONTEXT ctx{};
    UPDTRunInit(&ctx.run, &ctx.opts);
    // The run's settings are the process's for the operations that read them.
    const UPDTRunScope settings(&ctx.run);

    ctx.blBootPartitionsSupported = KAVOBootPartitionsSupported();
    ctx.run.blEmmcBoot = VLIBCSupportGet("support_emmc_boot");

    VLIBC_LOG_ERR("Start of the updater...");
    UPDTAppendLog("Start of the update...");

    switch (UPDTParseOptions(argc, argv, &ctx.run, &ctx.opts, ctx.run.szPatchDir, sizeof(ctx.run.szPatchDir))) {
    case UPDT_PARSE_HELP:
        VLIBCBannerPrint();
        UPDTPrintUsage();
        return UPDT_OK;
    case UPDT_PARSE_BIOS:
        if (!UPDTEnterTrustedDirectory(ctx.run.szPatchDir)) return UPDT_ERR_CHDIR;
        // The flasher comes from the patch: an appliance that holds a patch
        // key runs it only from a patch signed by one.
        if (const int code = UPDTCheckPatchSignature(ctx.run.szPatchDir); code != UPDT_OK) return code;
        if (UPDTBiosUpgrade() == -1) {
            VLIBC_LOG_ERR("fail to upgrade BIOS");
            return UPDT_ERR_FLASH;
        }
        return UPDT_OK;
    case UPDT_PARSE_FACTORY:
        if (!UPDTEnterTrustedDirectory(ctx.run.szPatchDir)) return UPDT_ERR_CHDIR;
        if (const int code = UPDTCheckPatchSignature(ctx.run.szPatchDir); code != UPDT_OK) return code;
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
    return RunMode(ctx, argc > 0 ? argv[0] : nullptr);
}
