// The signed manifest and its signature line, as the verifier parses them
// after the signature matched: a manifest and a signature line separated by
// 0x01. What parses must be written back byte for byte by the signer's
// formatter (one written form per content), every path must be one the
// verifier may open beneath the patch, and the lines must be strictly sorted.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "internal/signature/signed_manifest.h"

namespace {

[[noreturn]] void Broken(const char *szWhat)
{
    std::fprintf(stderr, "broken: %s\n", szWhat);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vlibc::internal;
    const std::vector<std::string_view> parts = fuzz::Parts(data, size, 0, 2);

    std::vector<SignedEntry> entries;
    int line = -1;
    if (const char *szProblem = ParseSignedManifest(parts[0], entries, line)) {
        if (line < 0 || static_cast<size_t>(line) > parts[0].size() + 1) Broken("a failure's line is out of range");
        if (*szProblem == '\0') Broken("a failure without a reason");
    } else {
        std::string written;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (SignedPathProblem(entries[i].path) != nullptr) Broken("a parsed path may not be listed");
            if (entries[i].path.find("..") != std::string::npos &&
                (entries[i].path == ".." || entries[i].path.starts_with("../") || entries[i].path.ends_with("/..") ||
                 entries[i].path.find("/../") != std::string::npos)) {
                Broken("a parsed path leaves the directory");
            }
            if (i > 0 && !(entries[i - 1].path < entries[i].path)) Broken("the parsed lines are not strictly sorted");
            written += FormatSignedEntry(entries[i]);
        }
        if (written != parts[0]) Broken("the manifest is not written back as it was read");
    }

    SignatureLine signature;
    if (ParseSignatureLine(parts[1], signature) == nullptr && FormatSignatureLine(signature) != parts[1]) {
        Broken("the signature line is not written back as it was read");
    }
    return 0;
}
