// Progress records, the message file and the update history log. The
// record's letters and format are published in "updater/progress_record.h".
#pragma once

#include "updater/progress_record.h"

// Writes the record (UPDT_PROGRESS_FORMAT) over the start of the progress
// file; values above 100 are written as 100. A record that cannot be written
// is lost.
void UPDTProgressSet(char letter, int value);

// Writes text at the start of path under an exclusive flock, without
// truncating. Only a regular file of one name is written; a missing one is
// created exclusively. 0 ok, -1 cannot open or create (also: a link, FIFO,
// directory or second name at the path, refused and logged), -2 lock
// refused, -3 write failed.
int UPDTFileWriteLocked(const char *szPath, const char *szText);

// Appends "<local time>\t<message>" to the update history log. Never fails the caller.
void UPDTAppendLog(const char *szMessage);
