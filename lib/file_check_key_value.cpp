/*
 * Compares the value stored for a key in a key-value file with an expected string, ignoring ASCII
 * case. It returns 1 on a match, 0 on a mismatch or failure, and the caller's default when no
 * value is found.
 */
#include <string_view>

#include "vlibc/error.h"
#include "vlibc/keyvalue.h"

namespace {

// Only A to Z are folded; every other byte, UTF-8 included, must match exactly.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

}  // namespace

int VLIBCFileCheckKeyValue(const char *szPath, const char *szKey, const char *szExpected, int defaultResult)
{
    if (szKey == nullptr || szExpected == nullptr || szPath == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    // A value needing more than 512 bytes with its zero makes the lookup fail as too small, so the
    // result is 0.
    char value[512] = {};
    const int found = VLIBCFileGetKeyValue(szPath, szKey, value, sizeof(value), 0);
    if (found < 0) {
        VLIBC_LOG(LOG_DEBUG, "VLIBCFileGetKeyValue(%s) failed [0x%04X %s:%d]", szKey, VLIBCErrGet(),
                  VLIBCErrorGetFile(), VLIBCErrorGetLine());
        return 0;
    }
    // Zero means the key is absent or has nothing after its separator.
    if (found == 0) return defaultResult;
    return EqualsIgnoringAsciiCase(value, szExpected) ? 1 : 0;
}
