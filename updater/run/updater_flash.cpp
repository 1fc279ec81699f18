// The flash update stage, step by step in the order the stage takes them.
#include "run/updater_flash.h"

#include <spawn.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "common/updater_execute.h"
#include "common/updater_fs.h"
#include "common/updater_progress.h"
#include "common/updater_report.h"
#include "firmware/updater_bios.h"
#include "firmware/updater_factory.h"
#include "firmware/updater_mount.h"
#include "firmware/updater_verify.h"
#include "kavo/boot.h"
#include "run/updater_boot_patch.h"
#include "vlibc/child.h"
#include "vlibc/error.h"

namespace {

using Step = UPDT_STAGE_RESULT (*)(UPDT_UPDATE_RUN &);

// The boot device's partitions: the i211 tools go, the working table is made.
UPDT_STAGE_RESULT PrepareBootDevice(UPDT_UPDATE_RUN &run)
{
    std::copy(std::begin(kKavoBootImages), std::end(kKavoBootImages), run.images);
    if (!run.ctx.blBootPartitionsSupported) return {};
    // Both under one mount. The stage's own mount cannot take them: the
    // boot-loader script runs in between and may mount the partition itself.
    if (UPDTRemoveBootFiles(UPDT_I211_TOOLS, std::size(UPDT_I211_TOOLS)) < 0) {
        return UPDTFailed(UPDT_FAILURE::I211_REMOVAL);
    }
    VLIBC_LOG_ERR("The KavoBoot partitions exist.");
    return {};
}

// The remembered directory becomes the patch directory, which the stage enters again.
UPDT_STAGE_RESULT RetakeDirectories(UPDT_UPDATE_RUN &run)
{
    if (!UPDTRememberDirectory(run)) return UPDTFailed(UPDT_FAILURE::OPEN_CWD);
    // The absolute path found at set-up: the start path may be relative to
    // the directory the run started in, which is no longer the current one.
    const std::string patchDir = run.ctx.run.szPatchDir;
    if (!UPDTEnterPatchDirectory(run, patchDir.c_str())) return UPDTFailed(UPDT_FAILURE::ENTER_PATCH_DIR);
    UPDTProgressAt(UPDT_PROGRESS::CHECKED);
    UPDTProgressAt(UPDT_PROGRESS::FLASH_STARTED);
    return {};
}

// The patch's boot-loader script; what it does and how it ends is its own business.
UPDT_STAGE_RESULT BootLoaderScript(UPDT_UPDATE_RUN &)
{
    constexpr const char *szStep = "KAVORedBootUpdCheckAndApply";
    if (!UPDTExists(UPDT_BOOT_LOADER_SCRIPT)) {
        VLIBC_LOG_ERR("%s(%d): Skip bootloader update, no %s exists", szStep, __LINE__, UPDT_BOOT_LOADER_SCRIPT);
        return {};
    }
    // The script's name reaches the shell as its one argument. Only a shell
    // that cannot be started fails the step; how the script ends is not looked at.
    std::string shell = "/bin/sh", script = UPDT_BOOT_LOADER_SCRIPT;
    char *rgszArgv[] = {shell.data(), script.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, shell.c_str(), nullptr, nullptr, rgszArgv, environ) == 0) {
        vlibc::ChildProcess(pid).wait(nullptr);
    } else {
        const std::string command = shell + " " + script;
        VLIBC_LOG_ERR("%s(%d):Execute %s Error", szStep, __LINE__, command.c_str());
        VLIBC_LOG_ERR("fail to check if the uboot update is needed");
        return UPDTFailed(UPDT_FAILURE::BOOT_SCRIPT);
    }
    return {};
}

// Installs the images and proves them against their manifest, five times at
// most; the partition is unmounted and mounted again before each proof.
// Returns NONE when the images are in place and proven.
UPDT_STAGE_RESULT InstallAndVerify(UPDT_UPDATE_RUN &run, kavo::BootPartMount &boot)
{
    const int blGroupUpdate = run.ctx.run.blGroupUpdate;
    const int blSmallUpdate = run.ctx.opts.blSmallUpdate;
    for (int attempt = 0; attempt < UPDT_FLASH_ATTEMPTS; ++attempt) {
        if (KAVOBootInstallPatch(run.images, KAVO_BOOT_IMAGE_COUNT, blSmallUpdate) != 0) {
            VLIBC_LOG_ERR("failed to install images");
            if (!blGroupUpdate) KAVOBootRestorePatch(run.images, KAVO_BOOT_IMAGE_COUNT);
            return UPDTFailed(UPDT_FAILURE::IMAGE_INSTALL);
        }
        run.blBootImagesWritten = true;
        UPDTProgressAt(UPDT_PROGRESS::IMAGES_INSTALLED);
        // A small update takes its images as verified.
        if (blSmallUpdate) return {};

        boot.unmount();
        sleep(UPDT_FLASH_SETTLE_SECONDS);
        if (!boot.mount()) {
            VLIBC_LOG_ERR("fail to unlock boot partition");
            return UPDTFailed(UPDT_FAILURE::BOOT_MOUNT);
        }
        if (KAVOBootVerifyPatch(KAVO_BOOT_MOUNT_POINT) == 0) return {};
        VLIBC_LOG_ERR("failed to verify images, retry %d", attempt);
        if (blGroupUpdate) return UPDTFailed(UPDT_FAILURE::VERIFY_GROUP_UPDATE);
        // The partition stays mounted; the next attempt installs again.
    }
    return UPDTFailed(UPDT_FAILURE::VERIFY_FIVE);
}

// The boot partition, mounted from here to the end of this step on every path.
UPDT_STAGE_RESULT BootPartition(UPDT_UPDATE_RUN &run)
{
    kavo::BootPartMount boot(KAVO_BOOT_PART2_DEV);
    if (!boot.mounted()) {
        VLIBC_LOG_ERR("fail to unlock boot partition");
        return UPDTFailed(UPDT_FAILURE::BOOT_MOUNT);
    }
    UPDTProgressAt(UPDT_PROGRESS::BOOT_MOUNTED);
    if (KAVOBootInitPatch(run.images, KAVO_BOOT_IMAGE_COUNT) != 0) {
        VLIBC_LOG_ERR("fail to initialize patch info");
        return UPDTFailed(UPDT_FAILURE::IMAGE_TABLE);
    }
    UPDTProgressAt(UPDT_PROGRESS::IMAGES_LISTED);
    if (!run.ctx.run.blGroupUpdate && KAVOBootBackupPatch(run.images, KAVO_BOOT_IMAGE_COUNT) != 0) {
        VLIBC_LOG_ERR("failed to backup images");
        return UPDTFailed(UPDT_FAILURE::IMAGE_BACKUP);
    }
    UPDTProgressAt(UPDT_PROGRESS::IMAGES_BACKED_UP);
    const UPDT_STAGE_RESULT installed = InstallAndVerify(run, boot);
    if (installed.failed()) return installed;
    UPDTProgressAt(UPDT_PROGRESS::IMAGES_PROVEN);
    return {};
}

UPDT_STAGE_RESULT FactoryPartition(UPDT_UPDATE_RUN &)
{
    UPDTProgressAt(UPDT_PROGRESS::FACTORY_PARTITION);
    int stop = 0;
    const int result = UPDTUpdateFactoryPartition(&stop);
    if (stop) return UPDTFailed(UPDT_FAILURE::FACTORY_STOP, result);
    if (result != 0) {
        VLIBC_LOG_ERR("fail to upgrade factory partition");
        return UPDTFailed(UPDT_FAILURE::FACTORY);
    }
    return {};
}

// One attempt of the special refresh: the three files copied onto the
// factory partition. True when all three are there.
bool RefreshFactoryOnce()
{
    const bool blEfi = UPDTIsEfiBoot() != 0;
    const std::string conf = blEfi ? UPDT_EFI_BOOT_CONF : UPDT_LEGACY_BOOT_CONF;
    const std::string mnt = KAVO_BOOT_MOUNT_POINT;
    const std::string copies[][2] = {
        {"rd.gz", mnt + "/rd.gz"},
        {"zImage", mnt + "/zImage"},
        {conf, UPDTJoinPath(mnt, (blEfi ? UPDT_EFI_BOOT_DIR : UPDT_LEGACY_BOOT_DIR) + conf)},
    };
    kavo::BootPartMount factory(KAVO_BOOT_PART1_DEV);
    if (!factory.mounted()) {
        VLIBC_LOG_ERR("Failed to mount factory partition");
        return false;
    }
    for (const auto &[source, target] : copies) {
        if (UPDTRun("/bin/cp", "-af", source.c_str(), target.c_str()) != 0) {
            VLIBC_LOG_ERR("Failed to update %s on kavoboot1", source.c_str());
            return false;
        }
    }
    return true;
}

// Group update with ".update_kavoboot1" in the patch: the factory partition's
// kernel, ramdisk and boot-loader configuration, five attempts at most.
UPDT_STAGE_RESULT SpecialFactoryRefresh(UPDT_UPDATE_RUN &run)
{
    if (!run.ctx.run.blGroupUpdate || !UPDTExists(UPDT_FACTORY_REFRESH_MARKER)) return {};
    for (int attempt = 0; attempt < UPDT_FLASH_ATTEMPTS; ++attempt) {
        if (RefreshFactoryOnce()) return {};
        VLIBC_LOG(LOG_INFO, "failed to specially update factory partition, retry %d", attempt);
    }
    VLIBC_LOG_ERR("fail to specially upgrade factory partition");
    return UPDTFailed(UPDT_FAILURE::SPECIAL_REFRESH);
}

UPDT_STAGE_RESULT Bios(UPDT_UPDATE_RUN &)
{
    const int result = UPDTBiosUpgrade();
    if (result == -1) {
        VLIBC_LOG_ERR("fail to upgrade BIOS");
        return UPDTFailed(UPDT_FAILURE::BIOS);
    }
    if (result == 1) {
        // The flashed BIOS is given time to settle.
        UPDTProgressAt(UPDT_PROGRESS::BIOS_FLASHED);
        sleep(UPDT_FLASH_SETTLE_SECONDS);
    }
    UPDTProgressAt(UPDT_PROGRESS::FLASH_DONE);
    return {};
}

// The stage's steps in order; their progress points are those of the
// progress table from CHECKED to FLASH_DONE.
constexpr Step kFlashSteps[] = {
    PrepareBootDevice,
    RetakeDirectories,
    BootLoaderScript,
    BootPartition,
    FactoryPartition,
    SpecialFactoryRefresh,
    Bios,
};

}  // namespace

UPDT_STAGE_RESULT UPDTFlashUpdate(UPDT_UPDATE_RUN &run)
{
    VLIBC_LOG_ERR("==== Start flash update ====");
    VLIBC_LOG_ERR("This is X86 platform");
    for (const Step step : kFlashSteps) {
        const UPDT_STAGE_RESULT result = step(run);
        if (result.failed()) return result;
    }
    VLIBC_LOG_ERR("==== Finish flash update ====");
    return {};
}
