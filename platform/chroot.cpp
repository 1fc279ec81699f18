// chroot for the sandbox: records the call in the call log, then hands the
// command line to the machine's own chroot, which runs the program inside the
// tree.
#include <unistd.h>

#include <cstdio>

#include "standin.h"

#ifndef STANDIN_ORIGINAL
#define STANDIN_ORIGINAL "/usr/sbin/chroot.real"
#endif

int main(int argc, char **argv)
{
    if (!standin::RecordCall(argv[0], argc, argv)) return 126;
    execv(STANDIN_ORIGINAL, argv);
    std::perror(STANDIN_ORIGINAL);
    return 125;
}
