/*
 * Uppercases a zero-terminated UTF-16 string with ICU's root-locale full case mapping into a
 * caller-owned malloc buffer, regrowing it with realloc when the result needs more room. Returns
 * the length in code units, or -1 with the error set.
 */
#include <unicode/ustring.h>

#include <cstdlib>

#include "vlibc/error.h"
#include "vlibc/text.h"

namespace {

// Full case mapping with the root locale ("").
int32_t MapUpper(char16_t *out, int32_t capacity, const char16_t *text, UErrorCode &status)
{
    return u_strToUpper(reinterpret_cast<UChar *>(out), capacity, reinterpret_cast<const UChar *>(text), -1, "",
                        &status);
}

}  // namespace

int VLIBCUtf16StrUpper(const char16_t *szText, char16_t **ppBuf, int nCapacity)
{
    // *ppBuf must already be a malloc'ed block, since it may be passed to realloc.
    if (szText == nullptr || ppBuf == nullptr || *ppBuf == nullptr || nCapacity <= 0) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = MapUpper(*ppBuf, nCapacity, szText, status);
    // A result that fills the buffer has no room for its terminating zero.
    if (status == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(status) && length >= nCapacity)) {
        // The first call's length is the needed size; for example "ß" becomes "SS", so capacity 2
        // returns length 2 and the buffer grows to 3.
        const size_t units = static_cast<size_t>(length) + 1;
        auto *bigger = static_cast<char16_t *>(std::realloc(*ppBuf, units * sizeof(char16_t)));
        if (bigger == nullptr) {
            VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
            return -1;
        }
        *ppBuf = bigger;
        status = U_ZERO_ERROR;
        length = MapUpper(bigger, static_cast<int32_t>(units), szText, status);
        if (U_FAILURE(status)) {
            VLIBC_ERR_SET(ERR_UNICODE);
            return -1;
        }
    } else if (U_FAILURE(status)) {
        VLIBC_ERR_SET(ERR_UNICODE);
        return -1;
    }
    return length;
}
