#include <atomic>

#include "internal/unicode/unicode.h"
#include "vlibc/error.h"

namespace vlibc::internal {

namespace {
// Kept for the life of the process, never closed.
std::atomic<UCollator *> g_collator{nullptr};
}  // namespace

UCollator *UnicodeOpenCollator()
{
    UCollator *collator = g_collator.load(std::memory_order_acquire);
    if (collator != nullptr) return collator;
    UErrorCode status = U_ZERO_ERROR;
    UCollator *opened = ucol_open("", &status);
    if (U_FAILURE(status) || opened == nullptr) {
        if (opened != nullptr) ucol_close(opened);
        VLIBC_ERR_SET(ERR_OPEN);
        return nullptr;
    }
    // Two first calls at once may each open one; one is kept.
    if (!g_collator.compare_exchange_strong(collator, opened, std::memory_order_acq_rel)) {
        ucol_close(opened);
        return collator;
    }
    return opened;
}

}  // namespace vlibc::internal
