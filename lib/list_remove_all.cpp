/*
 * Empties the list in place by resetting its count, string top and free space, and keeps the
 * block.
 */
#include "internal/list/list_block.h"
#include "vlibc/list.h"

void VLIBCSzListRemoveAll(PVLIBSZLIST pList)
{
    if (pList == nullptr) return;
    pList->nItem = 0;
    pList->pszStrTop = reinterpret_cast<char *>(pList) + pList->nAlloc;
    pList->cbFree = pList->nAlloc - vlibc::internal::kSzListHeader;
}
