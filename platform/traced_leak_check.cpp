// Linked into the stand-ins of a sanitizer build: the leak checker cannot
// work in a process that is being traced (a test that follows every process
// of a run with strace -f), and would end the stand-in with an error of its
// own. Untraced, the stand-ins are checked for leaks as usual.
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int __lsan_is_turned_off()
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    int traced = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            traced = std::strtol(line + 10, nullptr, 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return traced;
}
