// The HA status reads on a status file in the scratch directory. Input: the
// node, the key id and the buffer size, then the file's bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "internal/aha/aha_status.h"
#include "kavo/aha.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The HA client logs with LOG_CONS.
    fuzz::QuietConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3) return 0;
    static constexpr int kNodes[] = {AHA_NODE_PAIR, AHA_NODE_LOCAL, AHA_NODE_REMOTE, 0, 3};
    const int node = kNodes[data[0] % 5];
    const int keyId = data[1] % (AHA_STATUS_KEY_COUNT + 2) - 1;
    const int cbBuf = data[2] % 72;
    static const std::string path = fuzz::ScratchPath("ha.status");
    fuzz::WriteFile(path, fuzz::Text(data + 3, size - 3));

    char szBuf[72];
    std::memset(szBuf, 'X', sizeof(szBuf));
    const int ret = vlibc::internal::AHAGetHAStatusFrom(path.c_str(), node, keyId, cbBuf > 0 ? szBuf : nullptr, cbBuf);
    if (ret == 1 && std::memchr(szBuf, '\0', static_cast<size_t>(cbBuf)) == nullptr) {
        std::fprintf(stderr, "broken: the status value is not terminated within its buffer\n");
        std::abort();
    }
    vlibc::internal::AHAGetLocalRoleFrom(path.c_str());
    return 0;
}
