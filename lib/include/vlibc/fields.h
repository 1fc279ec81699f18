// Words of a line separated by spaces and tabs: the grammar of the lines the
// checksum tool and the partition tool print and of the checksum manifest.
#pragma once

#include <algorithm>
#include <string_view>

namespace vlibc {

constexpr bool IsFieldSeparator(char c) { return c == ' ' || c == '\t'; }

// Hands out the words of a line one after the other.
class Fields {
public:
    explicit Fields(std::string_view line) : rest_(line) {}

    // The next word; empty when the line has no more.
    std::string_view next()
    {
        const size_t begin = rest_.find_first_not_of(" \t");
        if (begin == std::string_view::npos) {
            rest_ = {};
            return {};
        }
        rest_.remove_prefix(begin);
        const size_t end = std::min(rest_.find_first_of(" \t"), rest_.size());
        const std::string_view word = rest_.substr(0, end);
        rest_.remove_prefix(end);
        return word;
    }

    // What follows the last word handed out, its separators included.
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

// Splits a line into up to nMax words; returns how many were found.
inline int SplitFields(std::string_view line, std::string_view *rgFields, int nMax)
{
    Fields fields(line);
    int n = 0;
    while (n < nMax) {
        const std::string_view word = fields.next();
        if (word.empty()) break;
        rgFields[n++] = word;
    }
    return n;
}

}  // namespace vlibc
