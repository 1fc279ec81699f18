/*
 * Uppercases a UTF-8 string by way of UTF-16 and writes it back as UTF-8, to szOut only when it
 * fits whole. Returns the full length in bytes either way, so cbOut 0 serves as a size query.
 */
#include <unicode/ustring.h>

#include <cstring>
#include <new>
#include <string>

#include "internal/unicode/unicode.h"
#include "vlibc/error.h"
#include "vlibc/text.h"

int VLIBCUtf8StrUpper(const char *szText, char *szOut, int cbOut)
{
    if (szText == nullptr || cbOut < 0 || (cbOut > 0 && szOut == nullptr)) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // The empty text needs no conversion and returns 0 with szOut emptied.
    if (*szText == '\0') {
        if (cbOut != 0) *szOut = '\0';
        return 0;
    }
    try {
        std::u16string upper;
        if (const int code = vlibc::internal::Utf8ToUpperUtf16(szText, upper); code != 0) {
            VLIBC_ERR_SET(code);
            return -1;
        }
        // Six bytes per UTF-16 unit is more than UTF-8 needs, at most three, so the conversion
        // always fits.
        std::string utf8(6 * upper.size() + 1, '\0');
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = 0;
        u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &length,
                    reinterpret_cast<const UChar *>(upper.data()), static_cast<int32_t>(upper.size()), &status);
        if (U_FAILURE(status)) {
            VLIBC_ERR_SET(ERR_UNICODE);
            return -1;
        }
        if (cbOut != 0) {
            // Whole or not at all: a result that does not fit leaves the empty text.
            if (length < cbOut) {
                std::memcpy(szOut, utf8.data(), static_cast<size_t>(length));
                szOut[length] = '\0';
            } else {
                *szOut = '\0';
            }
        }
        return length;
    } catch (const std::bad_alloc &) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
