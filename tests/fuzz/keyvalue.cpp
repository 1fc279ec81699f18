// The key-value reader and the rewriters on one file in the scratch directory.
// Input: an operation byte, an argument byte, then the file's bytes, the key,
// the value and a fourth text, separated by 0x01.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "vlibc/keyvalue.h"

namespace {

constexpr int kValueMax = 4096;

// Keys and values that every writer stores and the reader gives back as they are.
bool PlainKey(std::string_view key)
{
    if (key.empty() || key.size() > 64) return false;
    for (const char c : key) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

bool PlainValue(std::string_view value)
{
    if (value.empty() || value.size() > 256 || value.front() == ' ' || value.back() == ' ') return false;
    for (const char c : value) {
        if (c < 0x21 && c != ' ') return false;
        if (c == '"' || c == '\\' || c == 0x7F || static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

void Expect(bool blOk, const char *szWhat)
{
    if (blOk) return;
    std::fprintf(stderr, "broken: %s\n", szWhat);
    std::abort();
}

// Reads the key; checks the length the reader reports against what it stored.
int Read(const std::string &path, const std::string &key, int cb, int flags, char *szBuf)
{
    const int ret = VLIBCFileGetKeyValue(path.c_str(), key.c_str(), szBuf, cb, flags);
    if (ret > 0) {
        Expect(ret <= cb, "the reader's length exceeds the buffer");
        Expect(std::strlen(szBuf) + 1 == static_cast<size_t>(ret), "the reader's length differs from the value");
    }
    return ret;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t op = data[0];
    const uint8_t arg = data[1];
    const std::vector<std::string_view> parts = fuzz::Parts(data, size, 2, 4);
    static const std::string path = fuzz::ScratchPath("file.conf");
    fuzz::WriteFile(path, parts[0]);
    // As C strings: each stops at its first zero byte.
    const std::string key(parts[1].substr(0, parts[1].find('\0')));
    const std::string value(parts[2].substr(0, parts[2].find('\0')));
    const std::string extra(parts[3].substr(0, parts[3].find('\0')));
    static const char *const kFormats[] = {nullptr, "%s=%s\n", "%s=\"%s\"\n", "%s: %s\n"};
    const char *szFormat = kFormats[arg % 4];
    const bool blReadable = PlainKey(key) && PlainValue(value) && arg % 4 != 3;

    static char szBuf[kValueMax];
    switch (op % 9) {
    case 0: {
        const int cb = 1 + arg % 80 + (op & 0x80 ? kValueMax - 81 : 0);
        Read(path, key, cb, (op >> 4) & 1, szBuf);
        break;
    }
    case 1:
    case 2: {
        const int ret = op % 9 == 1 ? VLIBCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), szFormat)
                                    : VLIBCFileSetKeyValueFixed(path.c_str(), key.c_str(), value.c_str(), szFormat);
        if (ret == 1 && blReadable) {
            Expect(Read(path, key, kValueMax, 0, szBuf) > 0, "a key just written is not found");
            Expect(value == szBuf, "a key just written reads back another value");
        }
        break;
    }
    case 3: {
        const int ret = VLIBCFileRemoveKey(path.c_str(), key.c_str());
        if (ret >= 0 && PlainKey(key)) Expect(Read(path, key, kValueMax, 1, szBuf) == 0, "a removed key is found");
        break;
    }
    case 4:
        VLIBCFileReplaceSubStr(path.c_str(), key.c_str(), value.c_str());
        break;
    case 5: {
        const int def = static_cast<int>(arg % 3) - 1;
        const int ret = VLIBCFileCheckKeyValue(path.c_str(), key.c_str(), value.c_str(), def);
        Expect(ret == 0 || ret == 1 || ret == def, "the check returns something else");
        break;
    }
    case 6: {
        std::string line(parts[0].substr(0, parts[0].find('\0')));
        VLIBCFileLineKeyMatch(line.data(), key.c_str());
        break;
    }
    case 7: {
        std::string text(parts[0].substr(0, parts[0].find('\0')));
        std::string out(text.size() + 1, '\0');
        const int ret = VLIBCStrTrimSpace(text.data(), out.data());
        if (ret >= 0) Expect(std::strlen(out.c_str()) == static_cast<size_t>(ret), "the trimmed length differs");
        break;
    }
    case 8:
        // A sequence: write, replace and remove on the same file.
        VLIBCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), szFormat);
        VLIBCFileReplaceSubStr(path.c_str(), value.c_str(), extra.c_str());
        VLIBCFileRemoveKey(path.c_str(), extra.c_str());
        Read(path, key, 1 + arg, 1, szBuf);
        break;
    }
    return 0;
}
