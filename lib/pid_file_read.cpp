/*
 * Reads a process id from the start of a file, as an unsigned decimal number.
 */
#include <cstdio>

#include "vlibc/proc.h"
#include "vlibc/raii.h"

long VLIBCPidFileRead(const char *szPath)
{
    if (szPath == nullptr) return -1;
    vlibc::UniqueFile file(std::fopen(szPath, "re"));
    if (!file) return -1;
    unsigned int value = 0;
    // A file without a leading number gives 0. Only a null path or a file that cannot be opened
    // gives -1.
    if (std::fscanf(file.get(), "%u\n", &value) != 1) return 0;
    return value;
}
