// The volume path grammar.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "kavo/fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path(fuzz::Text(data, size));
    // The -7 values show fields the parser never set, which the checks on a result of 1 reject.
    VOLUME_PATH_INFO info{-7, -7};
    const int ret = VolumePathParse(path.c_str(), &info);
    constexpr int32_t kTypes = VOLUME_TYPE_INTERNAL | VOLUME_TYPE_X | VOLUME_TYPE_USB | VOLUME_TYPE_SATA |
                               VOLUME_TYPE_GLUSTER;
    // A result of 1 needs exactly one known type bit: for type 6, 6 & 5 is 4, so it fails.
    const bool blOk = ret == 0 || (ret == 1 && info.nNumber >= 0 && info.nType != 0 && (info.nType & ~kTypes) == 0 &&
                                   (info.nType & (info.nType - 1)) == 0 && path.starts_with("/volume"));
    if (!blOk) {
        std::fprintf(stderr, "broken: result %d, number %d, type %d\n", ret, info.nNumber, info.nType);
        std::abort();
    }
    return 0;
}
