// The argument vector of a program started with a variable argument list.
#pragma once

#include <cstdarg>
#include <new>
#include <vector>

namespace vlibc::internal {

// szPath, then the arguments up to the null pointer, then null. Built in the
// parent, so the child of the fork only runs the program. False when out of memory.
inline bool BuildArgVector(const char *szPath, va_list args, std::vector<char *> *pArgv)
{
    try {
        pArgv->push_back(const_cast<char *>(szPath));
        while (const char *szArg = va_arg(args, const char *)) pArgv->push_back(const_cast<char *>(szArg));
        pArgv->push_back(nullptr);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

}  // namespace vlibc::internal
