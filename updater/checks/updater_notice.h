// The incompatible-package notice: a localized text telling the user why the
// update cannot, or should not, go on, and whether it may go on anyway.
#pragma once

#include "updater/result.h"

// Key-value file with "can_continue" ("yes"/"no") and "reason" (HTML text).
inline constexpr const char *UPDT_CUSTOMIZED_REASON_FILE = "/tmp/customized_reason";

// Writes the customized reason for the patch in the directory of the run
// settings' szSelfPath, with the texts of their szLang. UPDT_OK when the
// reason is empty, else UPDT_NOTICE_TO_SHOW (also when it could not be made).
int CheckPackageSizeFullVolume();
