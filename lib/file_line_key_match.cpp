/*
 * Returns 1 when a line's trimmed key equals szKey byte for byte, and cuts the caller's line at
 * its separator along the way.
 */
#include <cstring>

#include "internal/keyvalue/key_line.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"

int VLIBCFileLineKeyMatch(char *szLine, const char *szKey)
{
    if (szLine == nullptr || szKey == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    const auto split = vlibc::internal::SplitKeyLine(szLine);
    if (!split) return 0;
    // The caller's line keeps only its key part.
    if (split->cut != std::string_view::npos) szLine[split->cut] = '\0';
    return vlibc::internal::TrimView(split->rawKey) == szKey ? 1 : 0;
}
