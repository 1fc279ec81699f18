/*
 * Upper-cases a UTF-8 string in two steps. ICU first converts it to UTF-16, then
 * VLIBCUtf16StrUpper maps that into a malloc'd buffer, which is copied into the caller's string
 * and freed. A conversion failure gives ERR_UNICODE, a mapping failure gives the error code the
 * library recorded, and an allocation failure gives ERR_OUT_OF_MEMORY.
 */
#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "internal/unicode/unicode.h"
#include "vlibc/error.h"
#include "vlibc/text.h"

static_assert(sizeof(UChar) == sizeof(char16_t), "ICU text units are UTF-16 code units");

namespace vlibc::internal {

int Utf8ToUpperUtf16(const char *szText, std::u16string &upper)
{
    try {
        const size_t length = std::strlen(szText);
        std::u16string utf16(2 * (length + 1) - 1, u'\0');
        UErrorCode status = U_ZERO_ERROR;
        int32_t units = 0;
        u_strFromUTF8(reinterpret_cast<UChar *>(utf16.data()), static_cast<int32_t>(utf16.size()), &units, szText,
                      static_cast<int32_t>(length), &status);
        if (U_FAILURE(status)) return ERR_UNICODE;
        utf16.resize(static_cast<size_t>(units));

        // Room for twice the UTF-16 units plus a terminator; e.g. 5 units give 11.
        const size_t capacity = 2 * utf16.size() + 1;
        auto *buffer = static_cast<char16_t *>(std::malloc(capacity * sizeof(char16_t)));
        if (buffer == nullptr) return ERR_OUT_OF_MEMORY;
        const int mapped = VLIBCUtf16StrUpper(utf16.c_str(), &buffer, static_cast<int>(capacity));
        if (mapped < 0) {
            std::free(buffer);
            return VLIBCErrGet();
        }
        // buffer is read again after the call, so the pointer the call leaves there is the one
        // copied from and freed.
        upper.assign(buffer, static_cast<size_t>(mapped));
        std::free(buffer);
        return 0;
    } catch (const std::bad_alloc &) {
        return ERR_OUT_OF_MEMORY;
    }
}

}  // namespace vlibc::internal
