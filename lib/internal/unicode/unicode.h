// ICU helpers shared by the Unicode units (root locale, full case mapping).
#pragma once

#include <unicode/ucol.h>

#include <string>

namespace vlibc::internal {

// The process's root-locale collator, opened on first use and kept. Null
// (0x0900) when it cannot be opened; the next call tries again.
UCollator *UnicodeOpenCollator();

// Upper-cases UTF-8 text into UTF-16. Returns 0, or the code the caller
// records: 0x8000 for text that is not UTF-8 or a failed mapping, 0x0200
// when memory runs out.
int Utf8ToUpperUtf16(const char *szText, std::u16string &upper);

}  // namespace vlibc::internal
