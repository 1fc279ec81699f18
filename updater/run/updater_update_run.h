// The update run: what the program does without a job option. It applies the
// patch in its directory to the machine in stages (set-up, checks, cluster
// gate, flash update, payload, post-actions) and ends through exactly one
// ending with a progress record, a history line and its exit code.
//
// Every way a run can fail is one row of kUpdtRunFailures: its code, the
// progress letter the failure is written under, and the ending it takes. The
// stages hand back a row's name; the endings read the row and the flash state.
#pragma once

#include <string>
#include <utility>

#include "common/updater_boot_image.h"
#include "common/updater_report.h"
#include "common/updater_result.h"
#include "common/updater_run.h"
#include "common/updater_util.h"
#include "vlibc/raii.h"

// Name of the patch directory under the volume when the program was started
// by its bare name.
inline constexpr const char *UPDT_BARE_PATCH_DIR = "upd@te";
// In the patch directory: its presence skips the flash update stage.
inline constexpr const char *UPDT_NO_FLASH_MARKER = "noflashupdate";

// How a failed run ends.
enum class UPDT_ENDING {
    TAIL_ONLY,     // there is no directory to return to: the failure tail alone
    PLAIN,         // back to the remembered directory, then the failure tail; the backup stays
    STAGE,         // roll the boot partition back where it was written, remove the staged payload
                   // and the backup, then as PLAIN
    FACTORY_STOP,  // the factory partition update stopped the run: back, then the failure tail
};

// The flash stage as the endings see it: only a stage that wrote the boot
// images (completed, or failed after writing) is rolled back.
enum class UPDT_FLASH_STATE {
    NOT_STARTED,
    SKIPPED,             // the patch carries "noflashupdate"
    RUNNING,
    FAILED_AFTER_WRITE,  // a failure that takes the stage ending
    COMPLETED,
};

// Why a run failed.
enum class UPDT_FAILURE {
    NONE,
    OPEN_CWD,             // the current directory cannot be opened
    ENTER_PATCH_DIR,      // the patch directory cannot be entered
    ANALYSIS,             // the update analysis refused (its code)
    SMALL_UPDATE_UNIQUE,  // -r: the patch is for another model
    CLUSTER_GATE,         // the virtualization cluster refused (its code)
    I211_REMOVAL,         // the i211 tools cannot be removed from the boot partition
    BOOT_SCRIPT,          // the boot-loader script cannot be started
    BOOT_MOUNT,           // the boot partition cannot be mounted (also the remount after a verification)
    IMAGE_TABLE,          // the boot image table cannot be set up
    IMAGE_BACKUP,         // the boot images cannot be backed up
    IMAGE_INSTALL,        // the boot images cannot be installed (restored before the ending)
    VERIFY_GROUP_UPDATE,  // -g: the one verification failed
    VERIFY_FIVE,          // the fifth verification failed
    FACTORY_STOP,         // the factory partition update asked the run to stop (its code)
    FACTORY,              // the factory partition update failed
    SPECIAL_REFRESH,      // -g: the special factory refresh failed five times
    BIOS,                 // the BIOS upgrade failed
    RECOVER_BACKUP_HA,    // the recover-patch backup failed on a high-availability platform
    PAYLOAD,              // the root-file-system archive or its record cannot be staged
};

// A row's code when the failure hands on the code of the step that failed.
inline constexpr int UPDT_CODE_OF_STEP = 0;

struct UPDT_FAILURE_ROW {
    UPDT_FAILURE failure;
    int code;  // exit code, or UPDT_CODE_OF_STEP
    char letter;
    UPDT_ENDING ending;
};

// Every failure of the run, in the order the run can meet them.
inline constexpr UPDT_FAILURE_ROW kUpdtRunFailures[] = {
    // set-up and checks
    {UPDT_FAILURE::OPEN_CWD, UPDT_ERR_OPEN_CWD, UPDT_STAGE_CHECK, UPDT_ENDING::TAIL_ONLY},
    {UPDT_FAILURE::ENTER_PATCH_DIR, UPDT_ERR_CHDIR, UPDT_STAGE_CHECK, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::ANALYSIS, UPDT_CODE_OF_STEP, UPDT_STAGE_CHECK, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::SMALL_UPDATE_UNIQUE, UPDT_ERR_OTHER_MODEL, UPDT_STAGE_CHECK, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::CLUSTER_GATE, UPDT_CODE_OF_STEP, UPDT_STAGE_CHECK, UPDT_ENDING::PLAIN},
    // flash update; it also meets OPEN_CWD and ENTER_PATCH_DIR when it takes the directories again
    {UPDT_FAILURE::I211_REMOVAL, UPDT_ERR_FLASH, UPDT_STAGE_CHECK, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::BOOT_SCRIPT, UPDT_ERR_FLASH_SETUP, UPDT_STAGE_FLASH, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::BOOT_MOUNT, UPDT_ERR_FLASH, UPDT_STAGE_FLASH, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::IMAGE_TABLE, UPDT_ERR_FLASH_SETUP, UPDT_STAGE_FLASH, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::IMAGE_BACKUP, UPDT_ERR_BACKUP_IMAGES, UPDT_STAGE_FLASH, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::IMAGE_INSTALL, UPDT_ERR_INSTALL_IMAGES, UPDT_STAGE_FLASH, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::VERIFY_GROUP_UPDATE, UPDT_ERR_FLASH, UPDT_STAGE_FLASH, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::VERIFY_FIVE, UPDT_ERR_FLASH, UPDT_STAGE_FLASH, UPDT_ENDING::STAGE},
    {UPDT_FAILURE::FACTORY_STOP, UPDT_CODE_OF_STEP, UPDT_STAGE_FLASH, UPDT_ENDING::FACTORY_STOP},
    {UPDT_FAILURE::FACTORY, UPDT_ERR_FLASH, UPDT_STAGE_FLASH, UPDT_ENDING::STAGE},
    {UPDT_FAILURE::SPECIAL_REFRESH, UPDT_ERR_FLASH, UPDT_STAGE_FLASH, UPDT_ENDING::STAGE},
    {UPDT_FAILURE::BIOS, UPDT_ERR_FLASH, UPDT_STAGE_FLASH, UPDT_ENDING::STAGE},
    // payload
    {UPDT_FAILURE::RECOVER_BACKUP_HA, UPDT_ERR_HA_BACKUP, UPDT_STAGE_COPY, UPDT_ENDING::STAGE},
    {UPDT_FAILURE::PAYLOAD, UPDT_ERR_PAYLOAD, UPDT_STAGE_COPY, UPDT_ENDING::STAGE},
};

// The row of a failure.
const UPDT_FAILURE_ROW &UPDTRunFailureRow(UPDT_FAILURE failure);

// What a stage hands back: NONE to go on, or a failure (with the step's code
// for the rows that hand it on).
struct UPDT_STAGE_RESULT {
    UPDT_FAILURE failure = UPDT_FAILURE::NONE;
    int stepCode = 0;

    bool failed() const { return failure != UPDT_FAILURE::NONE; }
};

inline UPDT_STAGE_RESULT UPDTFailed(UPDT_FAILURE failure, int stepCode = 0) { return {failure, stepCode}; }

// What one update run carries from stage to stage.
struct UPDT_UPDATE_RUN {
    UPDT_UPDATE_RUN(UPDT_CONTEXT &context, std::string start) : ctx(context), startPath(std::move(start)) {}

    UPDT_CONTEXT &ctx;
    std::string startPath;        // the program's first command-line word, at most 255 characters
    vlibc::UniqueFd remembered;   // the directory the run returns to at its end
    UPDT_PATCH_INFO patch{};      // filled by the update analysis; cleared in the modes without it
    KAVO_BOOT_IMAGE images[KAVO_BOOT_IMAGE_COUNT]{};  // the flash stage's working image table
    UPDT_FLASH_STATE flash = UPDT_FLASH_STATE::NOT_STARTED;
};

// Opens the current directory as the remembered directory, closing the one
// held before. False (logged) when it cannot be opened.
bool UPDTRememberDirectory(UPDT_UPDATE_RUN &run);
// Enters the patch directory and stores its absolute path in szPatchDir.
// False (logged) when it cannot be entered.
bool UPDTEnterPatchDirectory(UPDT_UPDATE_RUN &run, const char *szDir);
// The patch directory the program's start path names: the path up to its
// last "/", or "upd@te" under the volume for a bare program name.
std::string UPDTPatchDirOf(const std::string &startPath, const char *szVolume);

// Runs the whole update run and returns its exit code. szStartPath is the
// program's first command-line word.
int UPDTUpdateRun(UPDT_CONTEXT &ctx, const char *szStartPath);
