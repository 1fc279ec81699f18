// Layout helpers of the string list block and the search its sorted modes use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vlibc/list.h"

namespace vlibc::internal {

// Bytes of the header in front of the pointer array.
constexpr int32_t kSzListHeader = static_cast<int32_t>(offsetof(VLIBSZLIST, ppszItem));
constexpr int32_t kSzListEntry = static_cast<int32_t>(sizeof(char *));

// Lays out an empty list in a block of cbSize bytes.
inline PVLIBSZLIST SzListInit(void *block, int32_t cbSize)
{
    auto *list = static_cast<PVLIBSZLIST>(block);
    char *end = static_cast<char *>(block) + cbSize;
    list->nAlloc = cbSize;
    list->nItem = 0;
    list->cbFree = cbSize - kSzListHeader;
    list->nSortMode = VLIBSZLIST_SORT_NONE;
    list->pszStrTop = end;
    list->pszEmpty = end - 1;
    *list->pszEmpty = '\0';
    return list;
}

// A block twice the size holding the same entries, removed strings left out;
// the old block is freed. Null (0x0200) leaves the old list as it was.
PVLIBSZLIST SzListExpand(PVLIBSZLIST pList);

struct SzListPlace {
    int index;  // where the text is, or where it would be inserted
    bool found;
};

// Binary search of a sorted list (byte order, or case-insensitive order for
// VLIBSZLIST_SORT_NOCASE, where a failed comparison ends the search).
SzListPlace SzListSearch(const VLIBSZLIST *pList, const char *szText);

}  // namespace vlibc::internal
