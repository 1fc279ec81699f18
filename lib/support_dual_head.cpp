#include <sys/stat.h>

#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/keyvalue.h"
#include "vlibc/support.h"

namespace {

// -1 until known, then 1 or 0 for the rest of the process.
int gDualHead = -1;

// Any kind of file counts, a dangling link included.
bool Exists(const char *szPath)
{
    struct stat st;
    return lstat(szPath, &st) == 0;
}

}  // namespace

int VLIBCSupportDualHeadRead(int *pblMarked)
{
    int blMarked = 1;
    int value;
    if (Exists(VLIBC_DUALHEAD_MARKER)) {
        value = 1;
    } else if (Exists(VLIBC_NOT_DUALHEAD_MARKER)) {
        value = 0;
    } else {
        value = VLIBCFileCheckKeyValue(KAVOINFO_CONF_PATH, "support_dual_head", "yes", 0) == 1 ? 1 : 0;
        blMarked = 0;
    }
    if (pblMarked != nullptr) *pblMarked = blMarked;
    return value;
}

int VLIBCSupportDualHead()
{
    if (gDualHead != -1) return gDualHead;

    int blMarked = 0;
    const int value = VLIBCSupportDualHeadRead(&blMarked);
    if (!blMarked) {
        // Asked the system information file once; the marker answers later processes.
        const char *szMarker = value ? VLIBC_DUALHEAD_MARKER : VLIBC_NOT_DUALHEAD_MARKER;
        if (VLIBCFileTouch(szMarker) != 0) VLIBC_LOG_ERR("Failed to touch '%s'", szMarker);
    }
    gDualHead = value;
    return value;
}
