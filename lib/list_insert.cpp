/*
 * Copies a string into the list's block and records its pointer at a position. The block is grown
 * first, as often as needed, and the text is stored below pszStrTop. An index past the end fills
 * the gap with empty placeholders.
 */
#include <cstring>

#include "internal/list/list_block.h"
#include "vlibc/error.h"
#include "vlibc/list.h"

int VLIBCSzListInsert(PVLIBSZLIST *ppList, int nIndex, const char *szText)
{
    if (ppList == nullptr || *ppList == nullptr || szText == nullptr || nIndex < 0) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    PVLIBSZLIST list = *ppList;
    if (list->nSortMode == VLIBSZLIST_SORT_BYTE || list->nSortMode == VLIBSZLIST_SORT_NOCASE) {
        // On sorted lists nIndex is ignored and the search's insertion point is used instead,
        // which keeps the order.
        nIndex = vlibc::internal::SzListSearch(list, szText).index;
    }

    const size_t cbText = std::strlen(szText) + 1;
    // e.g. nItem 2, nIndex 5 and "ab": gaps is 3, so needed is 3 bytes plus four entries, three
    // placeholders and the new item.
    const long long gaps = nIndex > list->nItem ? static_cast<long long>(nIndex) - list->nItem : 0;
    const long long needed = static_cast<long long>(cbText) + vlibc::internal::kSzListEntry * (gaps + 1);
    // No block of an int's size could hold it.
    if (needed > INT32_MAX - vlibc::internal::kSzListHeader) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Each growth replaces *ppList and frees the old block, so the caller's pointer stays current
    // even if a later growth fails.
    while (list->cbFree < needed) {
        PVLIBSZLIST grown = vlibc::internal::SzListExpand(list);
        if (grown == nullptr) return -1;
        list = grown;
        *ppList = list;
    }

    list->pszStrTop -= cbText;
    std::memcpy(list->pszStrTop, szText, cbText);
    if (nIndex < list->nItem) {
        std::memmove(&list->ppszItem[nIndex + 1], &list->ppszItem[nIndex],
                     static_cast<size_t>(list->nItem - nIndex) * sizeof(char *));
        ++list->nItem;
    } else {
        for (int i = list->nItem; i < nIndex; ++i) list->ppszItem[i] = list->pszEmpty;
        list->nItem = nIndex + 1;
    }
    list->ppszItem[nIndex] = list->pszStrTop;
    list->cbFree -= static_cast<int32_t>(needed);
    return nIndex;
}
