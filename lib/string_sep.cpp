/*
 * Splits szText at every character of szSep and appends each piece to the existing list *ppList.
 * Returns the number of pieces appended, or -1.
 */
#include <cstdlib>
#include <cstring>

#include "vlibc/error.h"
#include "vlibc/list.h"
#include "vlibc/text.h"

int VLIBCStrSep(const char *szText, const char *szSep, PVLIBSZLIST *ppList)
{
    if (ppList == nullptr || *ppList == nullptr || szText == nullptr || szSep == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // strsep writes terminators into the text, so it works on a copy that is freed on every path.
    char *copy = strdup(szText);
    if (copy == nullptr) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int pieces = 0;
    char *rest = copy;
    // Adjacent separators and separators at either end give empty pieces.
    while (rest != nullptr) {
        const char *piece = strsep(&rest, szSep);
        if (VLIBCSzListPush(ppList, piece) < 0) {
            // Pieces pushed before the failure stay in the list.
            pieces = -1;
            break;
        }
        ++pieces;
    }
    std::free(copy);
    return pieces;
}
