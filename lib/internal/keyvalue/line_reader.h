// Reads a stream line by line into one buffer that grows with the longest line.
#pragma once

#include <stdio_ext.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vlibc::internal {

class LineReader {
public:
    // The stream stays the caller's; the reader is its only user meanwhile.
    explicit LineReader(std::FILE *file) : file_(file) { __fsetlocking(file_, FSETLOCKING_BYCALLER); }
    ~LineReader() { std::free(buf_); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line with its "\n" (the last line may lack it). The view is
    // valid until the next call. False at the end of the input or on an error.
    bool next(std::string_view &line)
    {
        const ssize_t n = ::getline(&buf_, &cap_, file_);
        if (n < 0) return false;
        line = std::string_view(buf_, static_cast<size_t>(n));
        return true;
    }

    // After next() gave false: whether the input stopped before the end of the file.
    bool failed() const { return !std::feof(file_); }

private:
    std::FILE *file_;
    char *buf_ = nullptr;
    size_t cap_ = 0;
};

}  // namespace vlibc::internal
