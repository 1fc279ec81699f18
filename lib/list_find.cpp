/*
 * Returns the index of an exact match, or -1 when there is none. Byte-sorted lists are searched
 * with SzListSearch and other lists are scanned in order, while lists sorted without case are
 * refused with ERR_BAD_PARAMETER.
 */
#include <cstring>

#include "internal/list/list_block.h"
#include "vlibc/error.h"
#include "vlibc/list.h"

int VLIBCSzListFind(const VLIBSZLIST *pList, const char *szText)
{
    if (pList == nullptr || szText == nullptr || pList->nSortMode == VLIBSZLIST_SORT_NOCASE) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (pList->nSortMode == VLIBSZLIST_SORT_BYTE) {
        const auto place = vlibc::internal::SzListSearch(pList, szText);
        return place.found ? place.index : -1;
    }
    for (int i = 0; i < pList->nItem; ++i) {
        const char *item = pList->ppszItem[i];
        if (item != pList->pszEmpty && std::strcmp(item, szText) == 0) return i;
    }
    return -1;
}
