// The partition tool's listing, read as the space check reads the tool's output.
#include <cstdio>
#include <string>

#include "checks/updater_space.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    std::string text(fuzz::Text(data, size));
    std::FILE *listing = ::fmemopen(text.data(), text.size(), "r");
    if (listing == nullptr) return 0;
    unsigned long long start = 0;
    unsigned int type = 0;
    RCPartitionListingRead(listing, &start, &type);
    std::fclose(listing);
    return 0;
}
