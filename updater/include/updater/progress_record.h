// The progress record of an update run, as the driver publishes it to the
// programs that follow a run: the files the run writes, the stage letters,
// the record's format, and what a final record says about the exit status.
#pragma once

#include <string>
#include <string_view>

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

// What each letter means to a person reading the record, and the stage's
// share of a whole run in percent (about its part of the run's time: the
// flash stage's waits and the payload's decompression take most). The stages
// stand in the order a run meets them; the two success letters end it.
struct UPDT_STAGE_INFO {
    char letter;
    const char *szName;
    int share;
};
inline constexpr UPDT_STAGE_INFO kUpdtStages[] = {
    {UPDT_STAGE_CHECK, "checks", 10},
    {UPDT_STAGE_FLASH, "flash update", 50},
    {UPDT_STAGE_COPY, "copying the payload", 40},
    {UPDT_STAGE_DONE, "done", 0},
    {UPDT_STAGE_DONE_S, "done", 0},
};

// The record at the start of the progress file: the letter, the value and six
// spaces that blank out the tail of a longer record before it. A reader takes
// the letter and the number up to the second colon. Values above
// UPDT_PROGRESS_MAX are written as UPDT_PROGRESS_MAX.
inline constexpr const char *UPDT_PROGRESS_FORMAT = "%c:%d:      ";
inline constexpr int UPDT_PROGRESS_MAX = 100;

// How far a whole run has come, in percent, at a record that is not a
// failure: the shares of the stages before the letter's, and the letter's
// share by its value. -1 for a letter that is no stage, or a negative value.
inline constexpr int UPDTRunPercent(char letter, int value)
{
    if (value < 0) return -1;
    int before = 0;
    for (const UPDT_STAGE_INFO &stage : kUpdtStages) {
        if (stage.letter == letter)
            return before + stage.share * (value > UPDT_PROGRESS_MAX ? UPDT_PROGRESS_MAX : value) / UPDT_PROGRESS_MAX;
        before += stage.share;
    }
    return -1;
}
static_assert(UPDTRunPercent(UPDT_STAGE_DONE, 0) == 100 && UPDTRunPercent(UPDT_STAGE_DONE_S, 0) == 100,
              "the stages' shares make up the whole run");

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

// The cause a failed run's record names where its exit status alone does not:
// a code two causes share is told apart by the letter the run wrote it under,
// and "A" -21 is the option error, the one cause of -1 that leaves a record.
// szMeaning is the part of the cause's meaning that fits the record, or null
// for the whole.
struct UPDT_RECORD_CAUSE {
    char letter;
    int value;
    UPDT_CAUSE cause;
    const char *szMeaning;
};
inline constexpr UPDT_RECORD_CAUSE kUpdtRecordCauses[] = {
    {UPDT_STAGE_CHECK, UPDT_OPTION_ERROR_PROGRESS, UPDT_CAUSE::UPDT_FAILED, "option error"},
    {UPDT_STAGE_CHECK, -UPDT_ERR_NO_SPACE, UPDT_CAUSE::UPDT_ERR_NO_SPACE, nullptr},
    {UPDT_STAGE_FLASH, -UPDT_ERR_INSTALL_IMAGES, UPDT_CAUSE::UPDT_ERR_INSTALL_IMAGES, nullptr},
};

// Each row's part of a meaning is the start of its cause's meaning.
constexpr bool UPDTRecordCausesFit()
{
    for (const UPDT_RECORD_CAUSE &row : kUpdtRecordCauses) {
        if (row.szMeaning == nullptr) continue;
        const std::string_view whole = UPDTResultRow(row.cause).szMeaning;
        if (!whole.starts_with(row.szMeaning)) return false;
    }
    return true;
}
static_assert(UPDTRecordCausesFit(), "a record's part of a meaning is its cause's own words");

// What a final record says of the run: "NAME: meaning" of the one cause its
// letter and value select; for a code with one cause, or one the letter does
// not tell apart, every cause of the status it ends the run with (empty for a
// code not in the result table).
inline std::string UPDTRecordMeaning(char letter, int value)
{
    for (const UPDT_RECORD_CAUSE &row : kUpdtRecordCauses) {
        if (row.letter != letter || row.value != value) continue;
        const UPDT_RESULT_INFO &result = UPDTResultRow(row.cause);
        return std::string(result.szName) + ": " + (row.szMeaning != nullptr ? row.szMeaning : result.szMeaning);
    }
    int status = 0;
    return UPDTProgressIsFinal(letter, value, &status) ? UPDTResultMeaning(status) : std::string();
}
