#include <signal.h>

#include <cerrno>

#include "vlibc/error.h"
#include "vlibc/proc.h"

int VLIBCProcAlive(int pid)
{
    // 0 and negative numbers would address process groups, not a process.
    if (pid <= 0) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}
