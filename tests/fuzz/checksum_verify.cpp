// The checksum manifest verifier (checksums computed in this process, so no
// reference file is written) on a manifest the input gives, for the fixture
// directory's files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checksum_fixture.h"
#include "fuzz_support.h"
#include "kavo/system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &dir = fuzz::ChecksumDir();
    fuzz::WriteFile(dir + "/" + KAVO_CHECKSUM_FILE, fuzz::Text(data, size));
    KAVO_CHECKSUM_FAILURE failure;
    const int ret = KAVOChecksumVerifyReportEx(dir.c_str(), &failure, KAVO_CHECKSUM_IN_PROCESS);
    if (ret != 0 && (failure.szReason == nullptr || failure.nLine < 0 ||
                     std::memchr(failure.szName, '\0', sizeof(failure.szName)) == nullptr)) {
        std::fprintf(stderr, "broken: a failure of 0x%04X without its description\n", ret);
        std::abort();
    }
    return 0;
}
