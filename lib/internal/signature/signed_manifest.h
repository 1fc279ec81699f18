// The grammar of the signed manifest and of its signature line (their format
// is described in kavo/signature.h), shared by the signer, the verifier and
// the parser's fuzz target.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vlibc::internal {

using Sha256Digest = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;

struct SignedEntry {
    std::string path;
    uint64_t size = 0;
    Sha256Digest sha256{};
};

// Null when path may be listed, otherwise why not.
const char *SignedPathProblem(std::string_view path);

// The entries of a whole manifest, or null with the reason and the line (from
// 1) where it is malformed.
const char *ParseSignedManifest(std::string_view text, std::vector<SignedEntry> &entries, int &line);
// One manifest line, newline included.
std::string FormatSignedEntry(const SignedEntry &entry);

struct SignatureLine {
    std::string keyId;  // KAVO_SIGNATURE_KEY_ID_CHARS lowercase hexadecimal digits
    Ed25519Signature signature{};
};
const char *ParseSignatureLine(std::string_view text, SignatureLine &parsed);
std::string FormatSignatureLine(const SignatureLine &line);

std::string LowerHex(const unsigned char *data, size_t size);

}  // namespace vlibc::internal
