// What the manifest reader and writers share: the field grammar of a
// manifest line, the reference line of files the checksum tool does not read,
// the tool's command line and the same checksum computed in this process.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "kavo/system.h"
#include "vlibc/fields.h"
#include "vlibc/proc.h"

namespace vlibc::internal {

// A manifest line's fields are words separated by spaces and tabs.
using vlibc::IsFieldSeparator;
using vlibc::SplitFields;

// A name field that stays inside the manifest's directory: not absolute and
// without a ".." component. Names with "/" inside the directory are fine.
inline bool StaysInDirectory(std::string_view name)
{
    if (name.empty() || name.front() == '/') return false;
    for (size_t start = 0; start <= name.size();) {
        const size_t slash = std::min(name.find('/', start), name.size());
        if (name.substr(start, slash - start) == "..") return false;
        start = slash + 1;
    }
    return true;
}

// A non-negative decimal number of 1 to nMaxDigits digits, nothing else.
inline std::optional<uint64_t> ParseDecimal(std::string_view text, size_t nMaxDigits)
{
    if (text.empty() || text.size() > nMaxDigits) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, c - '0', &value)) {
            return std::nullopt;
        }
    }
    return value;
}

// The checksum and size words the tool would be asked for, for files it does
// not read: "0 0" for FIFOs and devices, "0 <length>" for a symbolic link.
// Nothing for files the tool reads.
inline std::optional<std::string> SpecialFileReference(const struct stat &st)
{
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return std::string("0 0");
    if (S_ISLNK(st.st_mode)) return "0 " + std::to_string(static_cast<long>(st.st_size));
    return std::nullopt;
}

// Starts the checksum tool on one file, reading its standard output.
inline std::FILE *OpenChecksumTool(const char *szFile)
{
    return VLIBCPopen(KAVO_CKSUM_PATH, "re", "-o", "3", szFile, nullptr);
}

// "CHECKSUM SIZE" of a regular file computed in this process: the CRC-32 the
// checksum tool prints with "-o 3" (zlib's crc32) and the number of bytes
// read. Returns 0, 0x0900 when the file cannot be opened (a symbolic link is
// not followed), 0x0A00 when it is not a regular file or cannot be read.
int ChecksumWordsInProcess(const char *szPath, std::string &words);

// The flags the manifest functions take; anything else is a bad parameter.
inline bool KnownChecksumFlags(int nFlags) { return (nFlags & ~KAVO_CHECKSUM_IN_PROCESS) == 0; }

}  // namespace vlibc::internal
