/*
 * Returns item nIndex, or null with ERR_BAD_PARAMETER; the pointer lives only as long as the block
 * does.
 */
#include "vlibc/error.h"
#include "vlibc/list.h"

const char *VLIBCSzListGet(const VLIBSZLIST *pList, int nIndex)
{
    if (pList == nullptr || nIndex < 0 || nIndex >= pList->nItem) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    return pList->ppszItem[nIndex];
}
