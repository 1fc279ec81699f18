/*
 * Answers the usbstation capability from VLIBCSupportGet, through CachedCapability with this
 * file's two flags.
 */
#include "internal/support/capability_cache.h"
#include "vlibc/support.h"

namespace {
int gUsbStationChecked = 0;
int gUsbStation = 0;
}  // namespace

int VLIBCSupportUsbStation()
{
    return vlibc::internal::CachedCapability(gUsbStationChecked, gUsbStation,
                                             [] { return VLIBCSupportGet("usbstation"); });
}
