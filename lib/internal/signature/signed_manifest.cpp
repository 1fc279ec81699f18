/*
 * Parses and writes the text forms of the signed manifest and of its signature line. A manifest is
 * newline-terminated lines of path, decimal size and lowercase SHA-256 hex, separated by single
 * spaces and strictly sorted by path. The signature line holds an algorithm, a key id and the
 * signature in hex. TakeWord splits the fields, ParseHex decodes the hex, and SignedPathProblem
 * judges each path. The Format functions write the same forms back, with no leading zeros and
 * lowercase hex, so an entry parsed from a line formats to that same line.
 */
#include "internal/signature/signed_manifest.h"

#include <charconv>

#include "kavo/signature.h"

namespace vlibc::internal {

namespace {

constexpr std::string_view kAlgorithm = "ed25519";
constexpr size_t kComponentMax = 255;

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case is not the written form
}

bool ParseHex(std::string_view text, unsigned char *out, size_t size)
{
    // Exactly two digits per byte, high digit first; e.g. "0a" gives 0x0a, and a 32-byte digest
    // needs 64 characters.
    if (text.size() != 2 * size) return false;
    for (size_t i = 0; i < size; ++i) {
        const int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

// The next word up to a single space (or the end), removed from text.
std::string_view TakeWord(std::string_view &text)
{
    // Splitting happens at each single space, so a doubled space yields an empty word for the
    // callers' checks to reject; e.g. "a  b c" gives "a", then "", then "b", and leaves "c".
    const size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    return word;
}

}  // namespace

std::string LowerHex(const unsigned char *data, size_t size)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(2 * size, '0');
    for (size_t i = 0; i < size; ++i) {
        hex[2 * i] = kDigits[data[i] >> 4];
        hex[2 * i + 1] = kDigits[data[i] & 0xF];
    }
    return hex;
}

const char *SignedPathProblem(std::string_view path)
{
    if (path.empty()) return "an empty name";
    if (path.size() > static_cast<size_t>(KAVO_SIGNED_PATH_MAX)) return "a name longer than 1024 characters";
    for (const char c : path) {
        // The test works whether char is signed or not: a byte of 0x80 or above is either
        // negative, and so caught by <= ' ', or above '~'. DEL is also above '~'.
        if (c <= ' ' || c > '~') return "a name with a space, a control or a non-ASCII character";
    }
    // Only the whole path is compared, so these names are refused at the top and allowed inside a
    // subdirectory.
    if (path == KAVO_SIGNED_MANIFEST_FILE || path == KAVO_SIGNATURE_FILE) {
        return "the signed manifest or its signature, which are not listed";
    }
    // Checks each component in turn; e.g. "a//b" stops at its empty second component, and "a/"
    // stops at its empty last one.
    for (std::string_view rest = path;;) {
        const size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        if (component.empty()) return "a name with an empty component (leading, trailing or double \"/\")";
        if (component == "." || component == "..") return "a name with a \".\" or \"..\" component";
        if (component.size() > kComponentMax) return "a name component longer than 255 characters";
        if (slash == std::string_view::npos) return nullptr;
        rest.remove_prefix(slash + 1);
    }
}

const char *ParseSignedManifest(std::string_view text, std::vector<SignedEntry> &entries, int &line)
{
    entries.clear();
    line = 0;
    while (!text.empty()) {
        // Counts from 1 and stays at the failing line, or at the number of lines when all of them
        // parse.
        ++line;
        const size_t newline = text.find('\n');
        if (newline == std::string_view::npos) return "the last line has no newline";
        std::string_view rest = text.substr(0, newline);
        text.remove_prefix(newline + 1);

        SignedEntry entry;
        const std::string_view path = TakeWord(rest), size = TakeWord(rest), digest = TakeWord(rest);
        if (digest.empty() || !rest.empty()) return "a line is not \"path size sha256\" separated by single spaces";
        if (const char *szProblem = SignedPathProblem(path)) return szProblem;
        // The order must be strictly increasing, so a path listed twice fails here as well.
        if (!entries.empty() && !(entries.back().path < path)) {
            return "the lines are not sorted by path, or a path is listed twice";
        }
        const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), entry.size);
        // from_chars rejects signs and spaces. A leading zero is refused unless the size is "0"
        // itself, so "007" fails, and sizes above INT64_MAX are refused.
        if (ec != std::errc() || end != size.data() + size.size() || (size.size() > 1 && size[0] == '0') ||
            entry.size > static_cast<uint64_t>(INT64_MAX)) {
            return "a size is not a decimal number of bytes";
        }
        if (!ParseHex(digest, entry.sha256.data(), entry.sha256.size())) {
            return "a SHA-256 is not 64 lowercase hexadecimal digits";
        }
        entry.path = path;
        entries.push_back(std::move(entry));
    }
    // Empty text never enters the loop and ends here.
    if (entries.empty()) return "the manifest lists no file";
    return nullptr;
}

std::string FormatSignedEntry(const SignedEntry &entry)
{
    return entry.path + " " + std::to_string(entry.size) + " " + LowerHex(entry.sha256.data(), entry.sha256.size()) +
           "\n";
}

const char *ParseSignatureLine(std::string_view text, SignatureLine &parsed)
{
    if (!text.ends_with('\n')) return "the signature file is not one line ending with a newline";
    text.remove_suffix(1);
    const std::string_view algorithm = TakeWord(text), keyId = TakeWord(text), signature = TakeWord(text);
    if (signature.empty() || !text.empty()) {
        return "the signature file is not \"ed25519 KEYID SIGNATURE\" separated by single spaces";
    }
    if (algorithm != kAlgorithm) return "the signature is not an Ed25519 signature";
    // The key id is decoded only to check it; its text form is what gets kept.
    unsigned char id[KAVO_SIGNATURE_KEY_ID_CHARS / 2];
    if (!ParseHex(keyId, id, sizeof(id))) return "the key identifier is not 32 lowercase hexadecimal digits";
    if (!ParseHex(signature, parsed.signature.data(), parsed.signature.size())) {
        return "the signature is not 128 lowercase hexadecimal digits";
    }
    parsed.keyId = keyId;
    return nullptr;
}

std::string FormatSignatureLine(const SignatureLine &line)
{
    return std::string(kAlgorithm) + " " + line.keyId + " " + LowerHex(line.signature.data(), line.signature.size()) +
           "\n";
}

}  // namespace vlibc::internal
