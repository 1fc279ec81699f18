// Ed25519 keys, signatures and SHA-256 through OpenSSL's libcrypto, with
// owners for its handles.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/signature/signed_manifest.h"

namespace vlibc::internal {

struct PKeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
struct MdCtxFree {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Longest key file read.
inline constexpr size_t kKeyFileMax = size_t{64} * 1024;

// The key identifier: the first 16 bytes of the SHA-256 of the public key's
// DER SubjectPublicKeyInfo, in lowercase hexadecimal; "" when it cannot be made.
std::string KeyId(EVP_PKEY *key);

// A PEM key from its text: null unless it is an Ed25519 key of that kind. An
// encrypted private key is not asked a passphrase for and fails.
PKey ParsePublicKey(std::string_view pem);
PKey ParsePrivateKey(std::string_view pem);

bool Ed25519Sign(EVP_PKEY *key, std::string_view message, Ed25519Signature &signature);
bool Ed25519Verify(EVP_PKEY *key, std::string_view message, const Ed25519Signature &signature);

// SHA-256 fed piece by piece.
class Sha256 {
public:
    Sha256();
    bool ok() const { return ctx_ != nullptr && ok_; }
    void update(const void *data, size_t size);
    bool final(Sha256Digest &digest);

private:
    MdCtx ctx_;
    bool ok_ = false;
};

}  // namespace vlibc::internal
