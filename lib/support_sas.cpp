#include "vlibc/support.h"

namespace {
// -1 until read, then 1 or 0 for the rest of the process.
int gSas = -1;
}  // namespace

int VLIBCSupportSas()
{
    if (gSas == -1) gSas = VLIBCSupportGet("supportsas");
    return gSas;
}
