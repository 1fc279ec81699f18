// The endings of the update run. A run ends through exactly one of them: the
// success ending, or the ending its failure's row names (plain, stage with
// the rollback of the boot partition, or the failure tail alone).
#pragma once

#include "run/updater_run_vocabulary.h"

// The build whose failed runs take "hxr-upgrade" out of the packages' "custom" lists.
inline constexpr const char *UPDT_REASON_RESET_BUILD = "7135";
inline constexpr const char *UPDT_UPGRADE_REASON = "hxr-upgrade";

// Ends a failed run: the ending of the failure's row, then the failure tail
// (history line, progress record with the negated code). Returns the exit code.
int UPDTEndFailedRun(UPDT_UPDATE_RUN &run, const UPDT_STAGE_RESULT &failure);

// Ends a run whose stages all passed: the backup directory goes, the run
// returns to its remembered directory and writes its final record. 0, or 2
// (with the failure tail) when the remembered directory cannot be entered.
int UPDTEndSucceededRun(UPDT_UPDATE_RUN &run);
