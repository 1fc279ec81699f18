// The update run: what the program does without a job option. It applies the
// patch in its directory to the machine in stages (set-up, checks, cluster
// gate, flash update, payload, post-actions) and ends through exactly one
// ending with a progress record, a history line and its exit code.
//
// Every way a run can fail is one row of kUpdtRunFailures
// (updater_run_vocabulary.h): its code, the progress letter the failure is
// written under, and the ending it takes. The stages hand back a row's name;
// the endings read the row and whether the boot images were written.
#pragma once

#include <string>

#include "common/updater_run.h"

// Name of the patch directory under the volume when the program was started
// by its bare name.
inline constexpr const char *UPDT_BARE_PATCH_DIR = "upd@te";
// In the patch directory: its presence skips the flash update stage.
inline constexpr const char *UPDT_NO_FLASH_MARKER = "noflashupdate";

// The patch directory the program's start path names: the path up to its
// last "/", or "upd@te" under the volume for a bare program name.
std::string UPDTPatchDirOf(const std::string &startPath, const char *szVolume);

// Runs the whole update run and returns its exit code. szStartPath is the
// program's first command-line word.
int UPDTUpdateRun(UPDT_CONTEXT &ctx, const char *szStartPath);
