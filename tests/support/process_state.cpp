#include "support/process_state.h"

#include <fstream>
#include <string>

char ProcessStateLetter(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return 0;
    // The name in parentheses may hold spaces and parentheses; the state follows the last one.
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}
