/*
 * Wraps libcrypto for Ed25519 keys parsed from in-memory PEM text, key identifiers, one-shot
 * signing and verifying, and SHA-256 fed piece by piece. Every parsed key passes through
 * Ed25519Only, so a caller gets either an owned Ed25519 key or null. Each signing, verifying or
 * hashing object owns its digest context through MdCtx; Sha256 keeps its first failure so final
 * reports it.
 */
#include "internal/signature/ed25519.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>

namespace vlibc::internal {

namespace {

struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
std::unique_ptr<BIO, BioFree> MemoryBio(std::string_view text)
{
    // BIO_new_mem_buf takes an int length, so longer text is refused rather than truncated.
    if (text.size() > INT_MAX) return nullptr;
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Never asks for a passphrase: an encrypted key fails to load.
int NoPassphrase(char *, int, int, void *) { return -1; }

// Takes ownership of key and frees it when it is not Ed25519; null stays null.
PKey Ed25519Only(EVP_PKEY *key)
{
    PKey owned(key);
    if (owned && EVP_PKEY_get_id(owned.get()) != EVP_PKEY_ED25519) owned.reset();
    return owned;
}

}  // namespace

std::string KeyId(EVP_PKEY *key)
{
    unsigned char *der = nullptr;
    // With der null, i2d_PUBKEY allocates the encoding, freed below with OPENSSL_free.
    const int len = i2d_PUBKEY(key, &der);
    if (len <= 0) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    const bool ok = EVP_Digest(der, static_cast<size_t>(len), digest, &digestLen, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!ok || digestLen < 16) return {};
    // Only the first 16 digest bytes form the identifier, 32 hex characters.
    return LowerHex(digest, 16);
}

PKey ParsePublicKey(std::string_view pem)
{
    const auto bio = MemoryBio(pem);
    if (!bio) return nullptr;
    return Ed25519Only(PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr));
}

PKey ParsePrivateKey(std::string_view pem)
{
    const auto bio = MemoryBio(pem);
    if (!bio) return nullptr;
    return Ed25519Only(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
}

// Ed25519 signs the message itself: no digest is named.
bool Ed25519Sign(EVP_PKEY *key, std::string_view message, Ed25519Signature &signature)
{
    MdCtx ctx(EVP_MD_CTX_new());
    // len goes in as the buffer size and comes back as the signature length, which must fill it
    // exactly.
    size_t len = signature.size();
    return ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
           EVP_DigestSign(ctx.get(), signature.data(), &len, reinterpret_cast<const unsigned char *>(message.data()),
                          message.size()) == 1 &&
           len == signature.size();
}

bool Ed25519Verify(EVP_PKEY *key, std::string_view message, const Ed25519Signature &signature)
{
    MdCtx ctx(EVP_MD_CTX_new());
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char *>(message.data()), message.size()) == 1;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1; }

void Sha256::update(const void *data, size_t size)
{
    // Once a step fails, later updates are skipped and final returns false.
    if (ok_) ok_ = EVP_DigestUpdate(ctx_.get(), data, size) == 1;
}

bool Sha256::final(Sha256Digest &digest)
{
    unsigned int len = 0;
    return ok_ && EVP_DigestFinal_ex(ctx_.get(), digest.data(), &len) == 1 && len == digest.size();
}

}  // namespace vlibc::internal
