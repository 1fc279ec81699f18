/*
 * Moves a list into a new block twice the size and frees the old one, so every pointer into the
 * old block, including item pointers handed out earlier, stops being valid. Each live string is
 * copied once, downward from the new top in index order, so bytes of removed strings are dropped.
 */
#include <climits>
#include <cstdlib>
#include <cstring>

#include "internal/list/list_block.h"
#include "vlibc/error.h"

namespace vlibc::internal {

PVLIBSZLIST SzListExpand(PVLIBSZLIST pList)
{
    if (pList->nAlloc > INT32_MAX / 2) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    const int32_t cbSize = pList->nAlloc * 2;
    void *block = std::malloc(static_cast<size_t>(cbSize));
    if (block == nullptr) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    PVLIBSZLIST grown = SzListInit(block, cbSize);
    grown->nItem = pList->nItem;
    grown->nSortMode = pList->nSortMode;
    for (int32_t i = 0; i < pList->nItem; ++i) {
        const char *item = pList->ppszItem[i];
        grown->cbFree -= kSzListEntry;
        // Placeholders point at the new block's own empty marker, which keeps identity tests such
        // as the one in the find loop working.
        if (item == pList->pszEmpty) {
            grown->ppszItem[i] = grown->pszEmpty;
            continue;
        }
        const size_t cb = std::strlen(item) + 1;
        grown->pszStrTop -= cb;
        std::memcpy(grown->pszStrTop, item, cb);
        grown->cbFree -= static_cast<int32_t>(cb);
        grown->ppszItem[i] = grown->pszStrTop;
    }
    std::free(pList);
    return grown;
}

}  // namespace vlibc::internal
