/*
 * Compares two UTF-8 strings ignoring case by uppercasing both to UTF-16 and ordering them with
 * the shared root collator. Returns -1, 0 or 1, or -2 with the error set.
 */
#include <new>
#include <string>

#include "internal/unicode/unicode.h"
#include "vlibc/error.h"
#include "vlibc/text.h"

int VLIBCUtf8StrCaseCmp(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -2;
    }
    UCollator *collator = vlibc::internal::UnicodeOpenCollator();
    if (collator == nullptr) return -2;
    try {
        std::u16string upperA;
        std::u16string upperB;
        int code = vlibc::internal::Utf8ToUpperUtf16(a, upperA);
        // The second conversion runs only if the first succeeded, so one code is reported.
        if (code == 0) code = vlibc::internal::Utf8ToUpperUtf16(b, upperB);
        if (code != 0) {
            VLIBC_ERR_SET(code);
            return -2;
        }
        switch (ucol_strcoll(collator, reinterpret_cast<const UChar *>(upperA.data()),
                             static_cast<int32_t>(upperA.size()), reinterpret_cast<const UChar *>(upperB.data()),
                             static_cast<int32_t>(upperB.size()))) {
        case UCOL_LESS:
            return -1;
        case UCOL_GREATER:
            return 1;
        // Covers UCOL_EQUAL, so strings equal after uppercasing compare as 0.
        default:
            return 0;
        }
    } catch (const std::bad_alloc &) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -2;
    }
}
