/*
 * Inserts at index 0; a sorted list places the string at its own position instead.
 */
#include "vlibc/error.h"
#include "vlibc/list.h"

int VLIBCSzListPrepend(PVLIBSZLIST *ppList, const char *szText)
{
    if (ppList == nullptr || *ppList == nullptr || szText == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return VLIBCSzListInsert(ppList, 0, szText);
}
