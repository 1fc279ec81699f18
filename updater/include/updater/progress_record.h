// The progress record of an update run, as the driver publishes it to the
// programs that follow a run: the files the run writes, the stage letters,
// the record's format, and what a final record says about the exit status.
#pragma once

#include "updater/result.h"

// The record, the message file with "extramsg" for the user, and the history.
inline constexpr const char *UPDT_PROGRESS_FILE = "/tmp/update.progress";
inline constexpr const char *UPDT_MESSAGE_FILE = "/tmp/update.message";
inline constexpr const char *UPDT_HISTORY_LOG = "/var/log/kavoupdate.log";

// Progress stage letters.
inline constexpr char UPDT_STAGE_CHECK = 'A';
inline constexpr char UPDT_STAGE_FLASH = 'P';
inline constexpr char UPDT_STAGE_COPY = 'C';
inline constexpr char UPDT_STAGE_DONE = 'R';
inline constexpr char UPDT_STAGE_DONE_S = 'S';

// What each letter means to a person reading the record.
struct UPDT_STAGE_INFO {
    char letter;
    const char *szName;
};
inline constexpr UPDT_STAGE_INFO kUpdtStages[] = {
    {UPDT_STAGE_CHECK, "checks"}, {UPDT_STAGE_FLASH, "flash update"}, {UPDT_STAGE_COPY, "copying the payload"},
    {UPDT_STAGE_DONE, "done"},    {UPDT_STAGE_DONE_S, "done"},
};

// The record at the start of the progress file: the letter, the value and six
// spaces that blank out the tail of a longer record before it. A reader takes
// the letter and the number up to the second colon. Values above
// UPDT_PROGRESS_MAX are written as UPDT_PROGRESS_MAX.
inline constexpr const char *UPDT_PROGRESS_FORMAT = "%c:%d:      ";
inline constexpr int UPDT_PROGRESS_MAX = 100;

// The updater's command-line options (its getopt string: a letter followed
// by ':' takes an argument), and the jobs among them that write no progress
// record: a program that follows a run tells them by these.
inline constexpr const char UPDT_OPTION_STRING[] = "hgxspv:r:d:a:f:b:k:l:";
inline constexpr const char UPDT_JOBS_WITHOUT_RECORD[] = "hpkf";

// Progress value written under letter "A" for an option error; the program
// then exits with UPDT_FAILED.
inline constexpr int UPDT_OPTION_ERROR_PROGRESS = -21;

// Whether a record ends a run: the success letter with 0, or a negative value
// (the negated exit code; "A" -21 stands for an option error, which exits
// with UPDT_FAILED). When it does and pStatus is given, *pStatus receives the
// run's exit status as the shell sees it (0-255).
inline constexpr bool UPDTProgressIsFinal(char letter, int value, int *pStatus)
{
    int status;
    if (value < 0) {
        // Negated in unsigned arithmetic: the most negative value has no
        // positive int, and only the low byte counts.
        status = letter == UPDT_STAGE_CHECK && value == UPDT_OPTION_ERROR_PROGRESS
                     ? UPDT_FAILED
                     : static_cast<int>((0U - static_cast<unsigned>(value)) & 0xFFU);
    } else if (value == 0 && (letter == UPDT_STAGE_DONE || letter == UPDT_STAGE_DONE_S)) {
        status = UPDT_OK;
    } else {
        return false;
    }
    if (pStatus != nullptr) *pStatus = status & 0xFF;
    return true;
}
