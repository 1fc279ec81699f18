// The version record readers: the installed system's (VERSION and
// kavoinfo.conf below a root) and the patch's (VERSION in its directory).
// Input: a selector byte, then VERSION and kavoinfo.conf separated by 0x01.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/updater_util.h"
#include "fuzz_support.h"

namespace {

template <size_t N>
void ExpectTerminated(const char (&sz)[N], const char *szWhat)
{
    if (std::memchr(sz, '\0', N) != nullptr) return;
    std::fprintf(stderr, "broken: %s is not terminated\n", szWhat);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const std::vector<std::string_view> parts = fuzz::Parts(data, size, 1, 2);
    static const std::string root = fuzz::ScratchSubdir("root");
    // The system files live below the root.
    [[maybe_unused]] static const std::string etc = fuzz::ScratchSubdir("root/etc.defaults");
    int result = 0;
    if (selector & 1) {
        const std::string version = root + UPDT_SYS_VERSION_FILE;
        const std::string info = root + UPDT_SYS_INFO_FILE;
        fuzz::WriteFile(version, parts[0]);
        // Bit 1: no kavoinfo.conf.
        if (selector & 2) {
            ::unlink(info.c_str());
        } else {
            fuzz::WriteFile(info, parts[1]);
        }
        UPDT_SYS_INFO sys{};
        if (UPDTGetSysInfo(root.c_str(), &sys, &result) == 0) {
            ExpectTerminated(sys.productversion, "productversion");
            ExpectTerminated(sys.unique, "unique");
            ExpectTerminated(sys.os_name, "os_name");
        }
    } else {
        fuzz::WriteFile(root + "/" + UPDT_PATCH_VERSION_FILE, parts[0]);
        UPDT_PATCH_INFO patch{};
        if (UPDTGetPatchInfo(root.c_str(), &patch, &result) == 0) {
            ExpectTerminated(patch.productversion, "productversion");
            ExpectTerminated(patch.unique, "unique");
        }
    }
    return 0;
}
