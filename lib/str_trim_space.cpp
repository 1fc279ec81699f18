/*
 * Trims szText with TrimView and writes the result to szOut, or back into szText when szOut is
 * null. Returns the trimmed length, or -1 with ERR_BAD_PARAMETER.
 */
#include <cstring>

#include "internal/keyvalue/key_line.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"

int VLIBCStrTrimSpace(char *szText, char *szOut)
{
    if (szText == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const size_t length = std::strlen(szText);
    // An output starting inside the text would be overwritten while it is read.
    if (szOut > szText && szOut <= szText + length) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const std::string_view trimmed = vlibc::internal::TrimView(std::string_view(szText, length));
    char *result = szOut != nullptr ? szOut : szText;
    // memmove, because the trimmed text can overlap the target when trimming in place or when
    // szOut lies just before szText.
    std::memmove(result, trimmed.data(), trimmed.size());
    result[trimmed.size()] = '\0';
    return static_cast<int>(trimmed.size());
}
