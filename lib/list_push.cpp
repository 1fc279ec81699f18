/*
 * Appends after the last item; on a sorted list the sort decides the position.
 */
#include "vlibc/error.h"
#include "vlibc/list.h"

int VLIBCSzListPush(PVLIBSZLIST *ppList, const char *szText)
{
    if (ppList == nullptr || *ppList == nullptr || szText == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return VLIBCSzListInsert(ppList, (*ppList)->nItem, szText);
}
