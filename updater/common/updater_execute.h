// Running programs from the driver. UPDTExecute runs a shell command line
// given as such; everything else runs by path with an argument vector (no
// shell sees an argument) and is judged by its exit status.
#pragma once

#include "vlibc/error.h"
#include "vlibc/proc.h"

// Runs a shell command line and waits for it. 0 when it exited with status 0,
// else -1 (logged).
int UPDTExecute(const char *szCommand);

// Runs the program at szPath (also its argument 0) with the arguments given,
// prepared as for copying files (VLIBC_FORK_OPTS_COPY), and returns its exit
// status; 255 (VLIBC_EXEC_FAILED_STATUS) when it could not be run or waited
// for, or ended by a signal.
template <typename... Args>
int UPDTRun(const char *szPath, Args... args)
{
    const int status = VLIBCExecl(szPath, VLIBC_FORK_OPTS_COPY, args..., nullptr);
    return status < 0 ? VLIBC_EXEC_FAILED_STATUS : status;
}

// UPDTRun with the program's standard output redirected in code to szOut:
// VLIBC_OUT_TRUNCATE as "> szOut", VLIBC_OUT_APPEND as ">> szOut". A file that
// cannot be used (see VLIBCExeclTo) gives 1 without running the program, as a
// shell whose redirection fails does.
template <typename... Args>
int UPDTRunTo(const char *szOut, int outMode, const char *szPath, Args... args)
{
    const int status = VLIBCExeclTo(szOut, outMode, szPath, VLIBC_FORK_OPTS_COPY, args..., nullptr);
    if (status >= 0) return status;
    return VLIBCErrGet() == ERR_OPEN ? 1 : VLIBC_EXEC_FAILED_STATUS;
}

// True when szPath names a regular file (a link is not followed, a FIFO or
// device is looked at without blocking): only such a file of the patch is
// handed to a program, since a FIFO would hold it for good and a device or a
// link would bring in what is not the patch's. Logs the refusal.
bool UPDTIsRegularPatchFile(const char *szPath);
