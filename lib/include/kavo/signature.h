// Signed patches: a manifest of every file of a patch directory (path, size,
// SHA-256) with a detached Ed25519 signature, and its verification against
// the public keys an appliance trusts.
//
// The signed manifest, "signed-manifest.kavo" in the patch directory (beside
// "checksum.kavo", which it lists like any other file), has one line per
// regular file beneath the directory, sorted by path in byte order, no two
// alike:
//     path size sha256
// path: the file's name relative to the directory, components joined by "/",
// each of 1 to 255 printable ASCII characters other than space and "/", never
// "." or "..", at most 1024 characters in all; size: the file's size in bytes,
// decimal, without leading zeros; sha256: 64 lowercase hexadecimal digits.
// Every line ends with a newline; there are no comments, no empty lines, and
// at least one file. The manifest and its signature file are not listed.
// Directories are not listed: a directory holding no listed file counts as an
// entry the manifest does not list.
//
// The signature file, "signed-manifest.kavo.sig", is one line:
//     ed25519 KEYID SIGNATURE
// KEYID: the signing key's identifier, the first 16 bytes of the SHA-256 of
// the public key's DER SubjectPublicKeyInfo, in 32 lowercase hexadecimal
// digits; SIGNATURE: the 64-byte Ed25519 signature of the manifest file's
// bytes, in 128 lowercase hexadecimal digits.
//
// Keys are PEM files: a private key as "openssl genpkey -algorithm ed25519"
// writes it, a public key as "openssl pkey -pubout" writes it.
#pragma once

inline constexpr const char *KAVO_SIGNED_MANIFEST_FILE = "signed-manifest.kavo";
inline constexpr const char *KAVO_SIGNATURE_FILE = "signed-manifest.kavo.sig";
// The appliance's trusted public keys: every "*.pem" file of this directory.
// It belongs to the installed system (beside its other configuration), not
// to a data volume or a patch; the directory and its keys must be root's and
// writable by no one else. No directory, or one without a key, means the
// appliance does not ask for signed patches.
inline constexpr const char *KAVO_PATCH_KEY_DIR = "/usr/kavo/etc/patch-keys";

// Longest path of a listed file, and the key identifier's length in characters.
inline constexpr int KAVO_SIGNED_PATH_MAX = 1024;
inline constexpr int KAVO_SIGNATURE_KEY_ID_CHARS = 32;

// Result codes besides 0 (same form as those of vlibc/error.h, which also
// supplies 0x0200 out of memory, 0x0900 cannot open, 0x0A00 cannot read,
// 0x0B00 cannot write and 0x0D00 bad parameter).
enum : int {
    KAVO_ERR_SIG_NO_KEY = 0x6100,         // the key directory is missing or holds no "*.pem" file
    KAVO_ERR_SIG_KEY_DIR = 0x6200,        // the key directory or one of its keys is not to be trusted or read
    KAVO_ERR_SIG_UNSIGNED = 0x6300,       // the signed manifest or its signature file is missing
    KAVO_ERR_SIG_UNKNOWN_KEY = 0x6400,    // the signing key is none of the directory's keys
    KAVO_ERR_SIG_BAD = 0x6500,            // the signature file is malformed or does not match the manifest
    KAVO_ERR_SIG_MANIFEST = 0x6600,       // the manifest is malformed, or a name cannot be listed in it
    KAVO_ERR_SIG_MISSING_FILE = 0x6700,   // a listed file is missing
    KAVO_ERR_SIG_EXTRA_FILE = 0x6800,     // an entry the manifest does not list
    KAVO_ERR_SIG_NOT_REGULAR = 0x6900,    // a symbolic link, FIFO, socket or device
    KAVO_ERR_SIG_FILE_MISMATCH = 0x6A00,  // a file's size or SHA-256 differs from its line
    KAVO_ERR_SIG_PRIVATE_KEY = 0x6B00,    // the signing key cannot be read or is not an Ed25519 private key
};

// What a signing or a verification did, or where and why it stopped.
struct KAVO_SIGNATURE_REPORT {
    int nFiles;                                     // files signed or verified
    int nLine;                                      // manifest line of the failure, from 1; 0 when none
    char szName[KAVO_SIGNED_PATH_MAX + 1];          // the file or key concerned, "" when none
    char szKeyId[KAVO_SIGNATURE_KEY_ID_CHARS + 1];  // the signing key's identifier, "" until known
    const char *szReason;                           // what failed, in words; null on success
};

// Verifies the patch in szPatchDir against the public keys of szKeyDir: the
// signature with the key it names, then every entry beneath the directory
// against the manifest (none missing, none extra, no link, FIFO, socket or
// device, sizes and SHA-256 equal), each file read once through a descriptor
// reached beneath the directory without following links. The key directory
// and its keys must belong to root or to the caller's effective user and be
// writable by no one else. Returns 0 when the patch verifies; otherwise a
// code with the error state set, or KAVO_ERR_SIG_NO_KEY, the state untouched,
// when szKeyDir is missing or holds no key. pReport may be null.
int KAVOSignatureVerify(const char *szPatchDir, const char *szKeyDir, KAVO_SIGNATURE_REPORT *pReport);

// Lists every file beneath szPatchDir into its signed manifest and signs it
// with the Ed25519 private key in the PEM file szKeyPath (not encrypted),
// replacing the manifest and the signature file. Refuses a link, FIFO,
// socket or device, a name the manifest cannot hold and an empty directory.
// Returns 0 or a code, with the error state set. pReport may be null.
int KAVOSignatureSign(const char *szPatchDir, const char *szKeyPath, KAVO_SIGNATURE_REPORT *pReport);
