// How a key-value line is read: the trim rule and the split of a line into
// its key part and its value. Shared by the reader and the rewriters.
#pragma once

#include <cstring>
#include <optional>
#include <string_view>

namespace vlibc::internal {

// Space, tab, line feed and carriage return; vertical tab and form feed are text.
constexpr bool IsTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// White space off both ends, then one pair of enclosing double quotes.
constexpr std::string_view TrimView(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size() && IsTrimSpace(text[begin])) ++begin;
    size_t end = text.size();
    while (end > begin && IsTrimSpace(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
    if (text.size() > 1 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

// A line as the C string it holds: up to its first zero byte.
inline std::string_view AsCText(std::string_view line)
{
    const void *zero = std::memchr(line.data(), '\0', line.size());
    return zero ? line.substr(0, static_cast<const char *>(zero) - line.data()) : line;
}

struct KeySplit {
    std::string_view rawKey;  // untrimmed key part
    size_t cut;               // index of the "=" that ends the key part, npos when the line has none
};

// Leading "=" characters are skipped; the key part runs to the next "=" or
// the end of the line. Comment lines ("#" or ";" in column 1) and lines of
// nothing but "=" have no key part.
inline std::optional<KeySplit> SplitKeyLine(std::string_view line)
{
    if (!line.empty() && (line.front() == '#' || line.front() == ';')) return std::nullopt;
    const size_t begin = line.find_first_not_of('=');
    if (begin == std::string_view::npos) return std::nullopt;
    const size_t cut = line.find('=', begin);
    const size_t end = cut == std::string_view::npos ? line.size() : cut;
    return KeySplit{line.substr(begin, end - begin), cut};
}

// The split of a line whose key part equals key, or nothing.
inline std::optional<KeySplit> MatchKeyLine(std::string_view line, std::string_view key)
{
    auto split = SplitKeyLine(line);
    if (!split || TrimView(split->rawKey) != key) return std::nullopt;
    return split;
}

}  // namespace vlibc::internal
