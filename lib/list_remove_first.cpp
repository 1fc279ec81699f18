/*
 * Removes and returns the list's first string; a null list is refused.
 */
#include "vlibc/error.h"
#include "vlibc/list.h"

const char *VLIBCSzListRemoveFirst(PVLIBSZLIST pList)
{
    if (pList == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    return VLIBCSzListRemove(pList, 0);
}
