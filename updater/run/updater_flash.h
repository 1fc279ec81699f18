// The flash update stage of the update run: the patch's boot-loader script,
// the boot images installed and verified on the boot partition (backed up
// first), the factory partition, the special factory refresh of a group
// update and the BIOS. Progress letter "P".
#pragma once

#include "run/updater_run_vocabulary.h"

// Files removed from the boot partition before anything else, when there.
inline constexpr const char *UPDT_I211_TOOLS[] = {"i211Tools.tgz", "i211-tools.txz"};
// The patch's boot-loader script, run as "/bin/sh" with its name when the patch has it.
inline constexpr const char *UPDT_BOOT_LOADER_SCRIPT = "uboot_do_upd.sh";
// In the patch: a group update also refreshes the factory partition's kernel,
// ramdisk and boot-loader configuration.
inline constexpr const char *UPDT_FACTORY_REFRESH_MARKER = ".update_kavoboot1";

// Attempts of the install-and-verify loop and of the special factory refresh.
inline constexpr int UPDT_FLASH_ATTEMPTS = 5;
// Seconds between the unmount and the remount before each verification, and
// after a BIOS flash.
inline constexpr unsigned UPDT_FLASH_SETTLE_SECONDS = 5;

// Runs the stage in the patch directory. It sets run.blBootImagesWritten once
// the patch's images are installed, takes the remembered directory and the
// patch directory again, and leaves nothing mounted and the boot lock free on
// every path.
UPDT_STAGE_RESULT UPDTFlashUpdate(UPDT_UPDATE_RUN &run);
