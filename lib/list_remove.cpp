#include <cstring>

#include "internal/list/list_block.h"
#include "vlibc/error.h"
#include "vlibc/list.h"

const char *VLIBCSzListRemove(PVLIBSZLIST pList, int nIndex)
{
    if (pList == nullptr || pList->nItem == 0 || nIndex < 0 || nIndex >= pList->nItem) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    const char *removed = pList->ppszItem[nIndex];
    std::memmove(&pList->ppszItem[nIndex], &pList->ppszItem[nIndex + 1],
                 static_cast<size_t>(pList->nItem - nIndex - 1) * sizeof(char *));
    --pList->nItem;
    // Only the pointer is given back; the string stays until the block is regrown or cleared.
    pList->cbFree += vlibc::internal::kSzListEntry;
    return removed;
}
