// Progress records, the message file and the update history log.
#pragma once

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
    {UPDT_STAGE_CHECK, "checks"},
    {UPDT_STAGE_FLASH, "flash update"},
    {UPDT_STAGE_COPY, "copying the payload"},
    {UPDT_STAGE_DONE, "done"},
    {UPDT_STAGE_DONE_S, "done"},
};

// Writes "%c:%d:      " over the start of the progress file; values above
// 100 are written as 100. A record that cannot be written is lost.
void UPDTProgressSet(char letter, int value);

// Writes text at the start of path under an exclusive flock, without
// truncating. Only a regular file of one name is written; a missing one is
// created exclusively. 0 ok, -1 cannot open or create (also: a link, FIFO,
// directory or second name at the path, refused and logged), -2 lock
// refused, -3 write failed.
int UPDTFileWriteLocked(const char *szPath, const char *szText);

// Appends "<local time>\t<message>" to the update history log. Never fails the caller.
void UPDTAppendLog(const char *szMessage);
