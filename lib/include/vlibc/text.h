// Small text operations: splitting into a string list, pattern matching on
// names, and case-insensitive UTF-8 handling on the root locale.
#pragma once

#include "vlibc/list.h"

// Options of VLIBCFileLineMatch.
enum : int {
    VLIBC_MATCH_PREFIX = 0x002,  // the text begins with the pattern
    VLIBC_MATCH_SUFFIX = 0x004,  // the text (up to its last line feed) ends with the pattern
    VLIBC_MATCH_NOCASE = 0x400,  // both are upper-cased first
};

// Pushes every piece of szText between characters of szSep (empty pieces
// included) onto the list. Returns the number of pieces, or -1.
int VLIBCStrSep(const char *szText, const char *szSep, PVLIBSZLIST *ppList);
// 1 when szText matches szPattern under the options, else 0. Comments never match.
int VLIBCFileLineMatch(const char *szText, const char *szPattern, int options);
// Upper-cases UTF-8 text (full case mapping, root locale). Returns the result's
// length in bytes; the output receives it only when it fits, else the empty
// text. A size of 0 only measures. -1 on failure.
int VLIBCUtf8StrUpper(const char *szText, char *szOut, int cbOut);
// Upper-cases zero-terminated UTF-16 text into *ppBuf, a malloc'ed buffer of
// nCapacity units that is enlarged (and *ppBuf updated) when the result needs
// more. Returns the result's length in units, or -1.
int VLIBCUtf16StrUpper(const char16_t *szText, char16_t **ppBuf, int nCapacity);
// -1, 0 or 1 as a orders before, equal to or after b ignoring case; -2 on failure.
int VLIBCUtf8StrCaseCmp(const char *a, const char *b);
