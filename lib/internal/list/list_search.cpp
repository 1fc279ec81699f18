/*
 * Binary search of the sorted pointer array; without a match lo is the insertion place, e.g. items
 * a, c, e and text f give 3.
 */
#include <cstring>

#include "internal/list/list_block.h"
#include "vlibc/text.h"

namespace vlibc::internal {

SzListPlace SzListSearch(const VLIBSZLIST *pList, const char *szText)
{
    int lo = 0;
    int hi = pList->nItem - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        int cmp;
        if (pList->nSortMode == VLIBSZLIST_SORT_NOCASE) {
            cmp = VLIBCUtf8StrCaseCmp(szText, pList->ppszItem[mid]);
            // A -2 from the case-insensitive comparison ends the search, not found, at the current
            // lo.
            if (cmp == -2) return {lo, false};
        } else {
            cmp = std::strcmp(szText, pList->ppszItem[mid]);
        }
        if (cmp == 0) return {mid, true};
        if (cmp < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return {lo, false};
}

}  // namespace vlibc::internal
