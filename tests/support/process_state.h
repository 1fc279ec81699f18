// What the kernel says of a process, for tests that wait on one.
#pragma once

#include <sys/types.h>

// The state letter of /proc/PID/stat ('R', 'S', 'T' stopped, 'Z' ended and
// not yet collected, ...), or 0 when the process is gone.
char ProcessStateLetter(pid_t pid);
