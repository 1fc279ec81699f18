/*
 * Allocates a list block of at least VLIBSZLIST_MIN_ALLOC bytes, raising a smaller or negative
 * size to that minimum, and lays it out with SzListInit. If malloc fails, it sets
 * ERR_OUT_OF_MEMORY and returns null.
 */
#include <cstdlib>

#include "internal/list/list_block.h"
#include "vlibc/error.h"
#include "vlibc/list.h"

PVLIBSZLIST VLIBCSzListAlloc(int cbSize)
{
    if (cbSize < VLIBSZLIST_MIN_ALLOC) cbSize = VLIBSZLIST_MIN_ALLOC;
    void *block = std::malloc(static_cast<size_t>(cbSize));
    if (block == nullptr) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return vlibc::internal::SzListInit(block, cbSize);
}
