#include <cstring>

#include "vlibc/error.h"
#include "vlibc/list.h"

int VLIBCSzListJoin(const VLIBSZLIST *pList, const char *szSep, char *szOut, int cbOut)
{
    if (pList == nullptr || szSep == nullptr || szOut == nullptr || cbOut <= 0) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        VLIBC_LOG_ERR("Parameter error");
        return -1;
    }
    std::memset(szOut, 0, static_cast<size_t>(cbOut));
    const size_t cbSep = std::strlen(szSep);
    size_t total = 0;
    for (int i = 0; i < pList->nItem; ++i) {
        const char *item = pList->ppszItem[i];
        const size_t cbItem = std::strlen(item);
        const size_t cbAdd = cbItem + (i != 0 ? cbSep : 0);
        // What was joined so far stays in the buffer, zero-terminated.
        if (total + cbAdd >= static_cast<size_t>(cbOut)) {
            VLIBC_ERR_SET(ERR_JOIN_TOO_LONG);
            return -1;
        }
        // The buffer was zeroed whole: the byte after the copy is the terminator.
        // NOLINTBEGIN(bugprone-not-null-terminated-result)
        if (i != 0) std::memcpy(szOut + total, szSep, cbSep);
        std::memcpy(szOut + total + cbAdd - cbItem, item, cbItem);
        // NOLINTEND(bugprone-not-null-terminated-result)
        total += cbAdd;
    }
    return static_cast<int>(total);
}
