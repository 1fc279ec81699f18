/*
 * Holds the last error code with the file and line that set it, process-wide; each set overwrites
 * the previous one.
 */
#include "vlibc/error.h"

namespace {
int g_code = 0;
const char *g_file = nullptr;
int g_line = 0;
}  // namespace

void VLIBCErrSet(int code, const char *file, int line)
{
    g_code = code;
    g_file = file;
    g_line = line;
}

int VLIBCErrGet() { return g_code; }

const char *VLIBCErrorGetFile() { return g_file; }

int VLIBCErrorGetLine() { return g_line; }
