// The HA manager's daemons, for the sandbox: records its call in the call log
// under the name it was run by, then runs until SIGTERM or SIGINT ends it
// (status 0), so that starting it without waiting and stopping it by name can
// be seen.
#include <signal.h>

#include "standin.h"

int main(int argc, char **argv)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    if (!standin::RecordCall(argv[0], argc, argv)) return 126;
    int sig = 0;
    sigwait(&stop, &sig);
    return 0;
}
