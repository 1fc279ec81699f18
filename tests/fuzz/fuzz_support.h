// What the fuzz targets share: a private scratch directory made once per
// process and removed at exit, files written into it, and the input split
// into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The process's scratch directory (mkdtemp under $TMPDIR or /tmp), made on
// the first call; it and everything in it is removed when the process exits.
const std::string &ScratchDir();

// ScratchDir() + "/" + name.
std::string ScratchPath(std::string_view name);

// ScratchPath(name), made a directory (once; the caller keeps the path).
std::string ScratchSubdir(std::string_view name);

// Replaces the file at path with the bytes given; aborts when it cannot.
void WriteFile(const std::string &path, std::string_view bytes);

// The input as text.
inline std::string_view Text(const uint8_t *data, size_t size) { return {reinterpret_cast<const char *>(data), size}; }

// The input cut at each separator byte into at most nMax parts (the last
// part keeps any further separators).
std::vector<std::string_view> Split(std::string_view input, char separator, size_t nMax);

// The input after its first nSkip bytes (the targets' selector bytes), cut
// at each 0x01 into nParts parts as Split does, missing parts empty. Call
// with size >= nSkip.
inline std::vector<std::string_view> Parts(const uint8_t *data, size_t size, size_t nSkip, size_t nParts)
{
    std::vector<std::string_view> parts = Split(Text(data + nSkip, size - nSkip), '\x01', nParts);
    parts.resize(nParts);
    return parts;
}

// For code that logs with LOG_CONS: with no system log to take the lines,
// the C library writes them to /dev/console. The process moves into a mount
// namespace of its own where /dev/console is /dev/null. Aborts when it
// cannot (it needs root).
void QuietConsole();

}  // namespace fuzz
