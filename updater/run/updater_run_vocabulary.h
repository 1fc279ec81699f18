// The update run's vocabulary, shared by the run, its stages and its endings:
// what a run carries from stage to stage, what a stage hands back, and every
// way a run can fail with the code, the letter and the ending it takes.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <utility>

#include "common/updater_boot_image.h"
#include "common/updater_report.h"
#include "common/updater_run.h"
#include "common/updater_util.h"
#include "updater/result.h"
#include "vlibc/raii.h"

// How a failed run ends, one ending per behaviour.
enum class UPDT_ENDING {
    TAIL_ONLY,  // there is no directory to return to: the failure tail alone
    PLAIN,      // back to the remembered directory, then the failure tail; the backup stays
                // (also the factory stop: the factory partition update stopped the run)
    STAGE,      // roll the boot partition back where the images were written, remove the
                // staged payload and the backup, then as PLAIN
};

// Why a run failed.
enum class UPDT_FAILURE {
    NONE,
    OPEN_CWD,             // the current directory cannot be opened
    ENTER_PATCH_DIR,      // the patch directory cannot be entered
    SIGNATURE,            // the appliance holds a patch key and the patch's signature does not verify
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

// A row's code when the failure hands on the code of the step that failed;
// no exit code of the result table has this value.
inline constexpr int UPDT_CODE_OF_STEP = INT_MIN;

struct UPDT_FAILURE_ROW {
    UPDT_FAILURE failure;
    int code;  // exit code, or UPDT_CODE_OF_STEP
    char letter;
    UPDT_ENDING ending;
};

// Every failure of the run, one row each, in the order of UPDT_FAILURE (the
// order the run can meet them).
inline constexpr UPDT_FAILURE_ROW kUpdtRunFailures[] = {
    // set-up and checks
    {UPDT_FAILURE::OPEN_CWD, UPDT_ERR_OPEN_CWD, UPDT_STAGE_CHECK, UPDT_ENDING::TAIL_ONLY},
    {UPDT_FAILURE::ENTER_PATCH_DIR, UPDT_ERR_CHDIR, UPDT_STAGE_CHECK, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::SIGNATURE, UPDT_ERR_SIGNATURE, UPDT_STAGE_CHECK, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::ANALYSIS, UPDT_CODE_OF_STEP, UPDT_STAGE_CHECK, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::SMALL_UPDATE_UNIQUE, UPDT_ERR_OTHER_MODEL, UPDT_STAGE_CHECK, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::CLUSTER_GATE, UPDT_CODE_OF_STEP, UPDT_STAGE_CHECK, UPDT_ENDING::PLAIN},
    // flash update, under "A" until it has taken the directories again (it
    // also meets OPEN_CWD and ENTER_PATCH_DIR then), "P" from there on
    {UPDT_FAILURE::I211_REMOVAL, UPDT_ERR_FLASH, UPDT_STAGE_CHECK, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::BOOT_SCRIPT, UPDT_ERR_FLASH_SETUP, UPDT_STAGE_FLASH, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::BOOT_MOUNT, UPDT_ERR_FLASH, UPDT_STAGE_FLASH, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::IMAGE_TABLE, UPDT_ERR_FLASH_SETUP, UPDT_STAGE_FLASH, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::IMAGE_BACKUP, UPDT_ERR_BACKUP_IMAGES, UPDT_STAGE_FLASH, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::IMAGE_INSTALL, UPDT_ERR_INSTALL_IMAGES, UPDT_STAGE_FLASH, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::VERIFY_GROUP_UPDATE, UPDT_ERR_FLASH, UPDT_STAGE_FLASH, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::VERIFY_FIVE, UPDT_ERR_FLASH, UPDT_STAGE_FLASH, UPDT_ENDING::STAGE},
    {UPDT_FAILURE::FACTORY_STOP, UPDT_CODE_OF_STEP, UPDT_STAGE_FLASH, UPDT_ENDING::PLAIN},
    {UPDT_FAILURE::FACTORY, UPDT_ERR_FLASH, UPDT_STAGE_FLASH, UPDT_ENDING::STAGE},
    {UPDT_FAILURE::SPECIAL_REFRESH, UPDT_ERR_FLASH, UPDT_STAGE_FLASH, UPDT_ENDING::STAGE},
    {UPDT_FAILURE::BIOS, UPDT_ERR_FLASH, UPDT_STAGE_FLASH, UPDT_ENDING::STAGE},
    // payload
    {UPDT_FAILURE::RECOVER_BACKUP_HA, UPDT_ERR_HA_BACKUP, UPDT_STAGE_COPY, UPDT_ENDING::STAGE},
    {UPDT_FAILURE::PAYLOAD, UPDT_ERR_PAYLOAD, UPDT_STAGE_COPY, UPDT_ENDING::STAGE},
};

// Each failure but NONE has exactly one row, the rows in the failures' order,
// and the marker is no exit code.
constexpr bool UPDTRunFailureRowsComplete()
{
    std::size_t i = 0;
    for (const UPDT_FAILURE_ROW &row : kUpdtRunFailures) {
        if (static_cast<std::size_t>(row.failure) != ++i) return false;
    }
    if (i != static_cast<std::size_t>(UPDT_FAILURE::PAYLOAD)) return false;
    for (const UPDT_RESULT_INFO &result : kUpdtResults) {
        if (result.code == UPDT_CODE_OF_STEP) return false;
    }
    return true;
}
static_assert(UPDTRunFailureRowsComplete(), "every failure of the run has exactly one row, in order");

// A failure with a code that two causes share writes it under the letter
// that tells its cause to a reader of the record.
constexpr bool UPDTRunFailureLettersTellTheCause()
{
    for (const UPDT_FAILURE_ROW &row : kUpdtRunFailures) {
        int causes = 0;
        for (const UPDT_RESULT_INFO &result : kUpdtResults) causes += result.code == row.code ? 1 : 0;
        if (causes < 2) continue;
        bool told = false;
        for (const UPDT_RECORD_CAUSE &record : kUpdtRecordCauses) {
            told = told || (record.letter == row.letter && record.value == -row.code &&
                            UPDTResultRow(record.cause).code == row.code);
        }
        if (!told) return false;
    }
    return true;
}
static_assert(UPDTRunFailureLettersTellTheCause(), "a shared code's letter names its cause");

// The row of a failure (not NONE).
constexpr const UPDT_FAILURE_ROW &UPDTRunFailureRow(UPDT_FAILURE failure)
{
    return kUpdtRunFailures[static_cast<std::size_t>(failure) - 1];
}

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
    std::string startPath;                            // the program's first command-line word, at most 255 characters
    vlibc::UniqueFd remembered;                       // the directory the run returns to at its end
    UPDT_PATCH_INFO patch{};                          // filled by the update analysis; cleared in the modes without it
    KAVO_BOOT_IMAGE images[KAVO_BOOT_IMAGE_COUNT]{};  // the flash stage's working image table
    // Set by the flash stage once it has installed the patch's images on the
    // boot partition: only then does the stage ending roll the partition back.
    bool blBootImagesWritten = false;
};

// The run's directories, taken at set-up and again by the flash stage (their
// lines are logged by the run, updater_update_run.cpp).
// Opens the current directory as the remembered directory, closing the one
// held before. False (logged) when it cannot be opened.
bool UPDTRememberDirectory(UPDT_UPDATE_RUN &run);
// Enters the patch directory and stores its absolute path in szPatchDir.
// False (logged) when it cannot be entered.
bool UPDTEnterPatchDirectory(UPDT_UPDATE_RUN &run, const char *szDir);
