/*
 * Answers the supportuart2 capability as 1 or 0, through CachedCapability with this file's checked
 * flag and value.
 */
#include <cstring>

#include "internal/support/capability_cache.h"
#include "vlibc/keyvalue.h"
#include "vlibc/support.h"

namespace {

int gUart2Checked = 0;
int gUart2 = 0;

// Unlike the other capabilities, only a lower-case "yes" counts.
int ReadUart2()
{
    // Up to 511 characters fit; a read result of zero or below answers 0 without comparing.
    char value[512] = {};
    return VLIBCFileGetKeyValue(KAVOINFO_CONF_PATH, "supportuart2", value, sizeof(value), 0) > 0 &&
                   std::strcmp(value, "yes") == 0
               ? 1
               : 0;
}

}  // namespace

int VLIBCSupportUart2() { return vlibc::internal::CachedCapability(gUart2Checked, gUart2, ReadUart2); }
