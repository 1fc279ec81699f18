// Running a program of the system from the updater: by path, with an
// argument vector, no shell, and judged by its exit status.
#pragma once

#include "vlibc/proc.h"

// Runs szPath (also its argument 0) with the arguments and waits for it. Its
// exit status; 255 when it could not be run, waited for, or was ended by a
// signal.
template <typename... Args>
int UPDTRun(const char *szPath, Args... args)
{
    const int status = VLIBCExecl(szPath, VLIBC_FORK_OPTS_COPY, args..., nullptr);
    return status < 0 ? VLIBC_EXEC_FAILED_STATUS : status;
}
