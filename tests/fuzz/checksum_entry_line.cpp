// The entry line of one file and the manifest made of it: a name and the
// file's bytes, separated by 0x01. A name the directory can hold is created
// there; every name is asked for, the manifest's own too. A manifest the
// writer completes must verify.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kavo/system.h"

namespace {

// One plain component, not the manifest itself.
bool Creatable(const std::string &name)
{
    return !name.empty() && name.size() <= 255 && name.find('/') == std::string::npos && name != "." && name != ".." &&
           name != KAVO_CHECKSUM_FILE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const std::vector<std::string_view> parts = fuzz::Parts(data, size, 1, 2);
    const std::string name(parts[0].substr(0, parts[0].find('\0')));
    static const std::string dir = fuzz::ScratchSubdir("entry");
    // A manifest from an earlier write is there, as in a patch being rebuilt.
    fuzz::WriteFile(dir + "/" + KAVO_CHECKSUM_FILE, "0 0 earlier 0 2767\n");
    const std::string path = dir + "/" + name;
    const bool blCreated = Creatable(name);
    if (blCreated) fuzz::WriteFile(path, parts[1]);

    char szLine[KAVO_CHECKSUM_LINE_MAX + 2];
    const int cbLine = selector & 1 ? static_cast<int>(sizeof(szLine)) : 1 + selector / 2;
    if (KAVOChecksumEntryLineGetEx(dir.c_str(), name.c_str(), szLine, cbLine, KAVO_CHECKSUM_IN_PROCESS) == 0 &&
        std::memchr(szLine, '\0', static_cast<size_t>(cbLine)) == nullptr) {
        std::fprintf(stderr, "broken: the entry line is not terminated within its buffer\n");
        std::abort();
    }

    const char *rgszNames[] = {name.c_str()};
    int nFailed = -2;
    const int written = KAVOChecksumManifestWriteEx(dir.c_str(), rgszNames, 1, selector & 2, &nFailed,
                                                    KAVO_CHECKSUM_IN_PROCESS);
    if (written == 0) {
        KAVO_CHECKSUM_FAILURE failure;
        const int verified = KAVOChecksumVerifyReportEx(dir.c_str(), &failure, KAVO_CHECKSUM_IN_PROCESS);
        if (verified != 0) {
            std::fprintf(stderr, "broken: a manifest just written fails with 0x%04X at line %d (%s): %s\n", verified,
                         failure.nLine, failure.szName, failure.szReason);
            std::abort();
        }
    }
    if (blCreated) ::unlink(path.c_str());
    return 0;
}
