// The command line: the option parser and the usage text.
#pragma once

#include "common/updater_run.h"

// Puts run settings and options at their initial values, where parsing starts.
void UPDTRunInit(UPDT_RUN *pRun, UPDT_OPTIONS *pOpts);

// Where the option parser stopped.
enum UPDT_PARSE_RESULT {
    UPDT_PARSE_END = 0,  // all options applied
    UPDT_PARSE_HELP,     // -h
    UPDT_PARSE_BIOS,     // -b, with its directory
    UPDT_PARSE_FACTORY,  // -f, with its directory
    UPDT_PARSE_ERROR,    // an option error (logged); the options before it are applied
};

// Applies the options left to right. On -b and -f the option's argument is
// copied into szJobDir (cbJobDir bytes). An unknown letter, a missing argument
// or a -k value other than "pre" or "post" is logged and stops the parser with
// UPDT_PARSE_ERROR; the entry turns it into the option-error ending.
UPDT_PARSE_RESULT UPDTParseOptions(int argc, char **argv, UPDT_RUN *pRun, UPDT_OPTIONS *pOpts, char *szJobDir,
                                   int cbJobDir);

// Prints the nine lines of the usage text.
void UPDTPrintUsage();
