/*
 * Answers the supportraid capability from VLIBCSupportGet, through CachedCapability with this
 * file's two flags.
 */
#include "internal/support/capability_cache.h"
#include "vlibc/support.h"

namespace {
int gRaidChecked = 0;
int gRaid = 0;
}  // namespace

int VLIBCSupportRaid()
{
    return vlibc::internal::CachedCapability(gRaidChecked, gRaid, [] { return VLIBCSupportGet("supportraid"); });
}
