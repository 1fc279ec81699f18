// updater-watch: follows an update run for a person. It reads the progress
// file under a shared lock (as the writers expect) whenever it changes, shows
// the stage by name with one bar for the whole run (each stage by its share),
// the message file's "extramsg" and the history lines added while it
// watches, and ends with the run's result once the record is final ("R"/"S"
// with 0, or a negative value), or when a given updater process has ended.
#pragma once

#include <cstdio>

// Exit statuses of the watcher besides a run's result; none is a code of
// the updater's result table.
inline constexpr int WATCH_EXIT_USAGE = 64;
// No such process to follow, or (without one) a progress file that is not a
// regular file or holds something else than a record.
inline constexpr int WATCH_EXIT_INPUT = 65;
inline constexpr int WATCH_EXIT_NO_RESULT = 66;  // the process ended without a final record

// One progress record: the letter and the value up to the second colon.
struct WATCH_RECORD {
    char letter;
    int value;
};

// Parses the start of a progress file ("P:40:      "). False when it does not
// hold a whole record.
bool WatchParseRecord(const char *szText, int cbText, WATCH_RECORD *pRecord);

// Whether the record ends a run, and the run's exit status (0-255) if so. An
// option error leaves "A" -21 and the program ends with -1.
bool WatchRecordIsFinal(const WATCH_RECORD &record, int *pStatus);

// The program: returns its exit status (a run's result, WATCH_EXIT_*, or
// 128 + the signal that stopped it).
int WatchMain(int argc, char **argv, std::FILE *out, std::FILE *err);
