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

// Where the checks put what they leave for the user and the history: a key of
// a key-value file (the message file's "extramsg", the customized reason's
// keys), the removal of such a file, and a history line. The process's sink
// writes them; a caller that only judges a patch makes a sink of its own
// current for a scope and keeps them instead.
class UPDTReportSink {
public:
    virtual ~UPDTReportSink() = default;
    // Sets szKey in the key-value file szPath, as VLIBCFileSetKeyValueFixed
    // with szFormat does: its result.
    virtual int setKey(const char *szPath, const char *szKey, const char *szValue, const char *szFormat);
    // Frees the fixed name szPath: root's own file removed, another user's
    // entry moved aside (VLIBCFileFixedRemove).
    virtual void remove(const char *szPath);
    // UPDTAppendLog.
    virtual void history(const char *szLine);
};

// The sink made current by the innermost UPDTReportSinkScope, or the
// process's own, which writes.
UPDTReportSink &UPDTReport();

// Makes a sink the current one while it lives. Scopes nest.
class UPDTReportSinkScope {
public:
    explicit UPDTReportSinkScope(UPDTReportSink &sink);
    ~UPDTReportSinkScope();
    UPDTReportSinkScope(const UPDTReportSinkScope &) = delete;
    UPDTReportSinkScope &operator=(const UPDTReportSinkScope &) = delete;

private:
    UPDTReportSink *pPrevious_;
};
