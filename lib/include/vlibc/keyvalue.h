// Key-value configuration files: lines of key=value, values usually quoted.
// One reader and three rewriters that replace a file through a temporary file
// and a single rename.
#pragma once

// Returns the value's length plus one when found, 0 when not found, -1 on failure.
// flags bit 0: keep reading after a match, later values replace earlier ones.
int VLIBCFileGetKeyValue(const char *szPath, const char *szKey, char *szValue, int cbValue, int flags);
// Returns 1 on success, -1 on failure. A null format means "%s=%s\n". A
// missing file is created exclusively, never through a link; a link to an
// existing file is read and replaced by the rewritten file.
int VLIBCFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue, const char *szFormat);
// VLIBCFileSetKeyValue for a file at a fixed name in a directory every user
// may write to ("/tmp/update.message"): the file is read only when the path
// itself is a regular file of one name (see VLIBCFileFixedOpen in
// vlibc/file.h); a link, FIFO, directory or second name another user put
// there is refused with 0x0900, and a missing file is created exclusively. The
// rewritten file is the caller's own: another user's file there is replaced
// by one of the caller's with mode 0644 (the caller's own file keeps its
// group and mode).
int VLIBCFileSetKeyValueFixed(const char *szPath, const char *szKey, const char *szValue, const char *szFormat);
// Returns the number of lines removed, 0 when the key is absent, -1 on failure.
int VLIBCFileRemoveKey(const char *szPath, const char *szKey);
// Returns the number of occurrences replaced, 0 when none, -1 on failure.
int VLIBCFileReplaceSubStr(const char *szPath, const char *szOld, const char *szNew);
// 1 when the value equals szExpected ignoring ASCII case, 0 when it differs or
// on failure, the default when the file has no value for the key.
int VLIBCFileCheckKeyValue(const char *szPath, const char *szKey, const char *szExpected, int defaultResult);
// 1 when the line carries the key; cuts the line at its first "=".
int VLIBCFileLineKeyMatch(char *szLine, const char *szKey);
// Trims white space and one pair of double quotes; returns the length or -1.
int VLIBCStrTrimSpace(char *szText, char *szOut);
