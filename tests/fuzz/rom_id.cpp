// The ROM id read from the key reader's output on the flasher's information file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firmware/updater_bios.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    std::string text(fuzz::Text(data, size));
    std::FILE *output = ::fmemopen(text.data(), text.size(), "r");
    if (output == nullptr) return 0;
    // What an earlier query left in the line buffer.
    char szLine[8] = "305";
    UPDTRomIdRead(output, szLine);
    std::fclose(output);
    if (std::memchr(szLine, '\0', sizeof(szLine)) == nullptr) {
        std::fprintf(stderr, "broken: the line buffer is not terminated\n");
        std::abort();
    }
    return 0;
}
