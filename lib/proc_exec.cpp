#include "vlibc/proc.h"

int VLIBCExec(const char *szPath, const char *szArg1, const char *szArg2, const char *szArg3, const char *szArg4)
{
    // The first null argument ends the list.
    return VLIBCExecl(szPath, VLIBC_FORK_OPTS_DEFAULT, szArg1, szArg2, szArg3, szArg4, nullptr);
}
