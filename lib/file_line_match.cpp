/*
 * Tests a text against a pattern as a substring, prefix or suffix, returning 1 or 0. With the
 * no-case option both are upper-cased as UTF-8 first. Lines starting with # or ; never match.
 */
#include <new>
#include <string>
#include <string_view>

#include "vlibc/error.h"
#include "vlibc/text.h"

namespace {

// The upper-cased form, sized to what the mapping needs (it may be longer than the text).
bool UpperCopy(const char *text, std::string &out)
{
    // The first call, with no buffer, yields the needed length. The second fills the string, and
    // length + 1 covers its terminator slot.
    const int length = VLIBCUtf8StrUpper(text, nullptr, 0);
    if (length < 0) return false;
    out.assign(static_cast<size_t>(length), '\0');
    return VLIBCUtf8StrUpper(text, out.data(), length + 1) == length;
}

}  // namespace

int VLIBCFileLineMatch(const char *szText, const char *szPattern, int options)
{
    if (szPattern == nullptr || options < 0 || szText == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    if (szText[0] == '#' || szText[0] == ';') return 0;

    std::string upperText;
    std::string upperPattern;
    std::string_view text(szText);
    std::string_view pattern(szPattern);
    if (options & VLIBC_MATCH_NOCASE) {
        try {
            if (!UpperCopy(szText, upperText) || !UpperCopy(szPattern, upperPattern)) return 0;
        } catch (const std::bad_alloc &) {
            VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
            return 0;
        }
        text = upperText;
        pattern = upperPattern;
    }

    // Prefix wins if both it and suffix are set. With neither set, any position matches, so an
    // empty pattern matches every text that is not a comment.
    if (options & VLIBC_MATCH_PREFIX) return text.starts_with(pattern) ? 1 : 0;
    if (options & VLIBC_MATCH_SUFFIX) {
        // A text with line feeds ends at its last one.
        const size_t lastFeed = text.rfind('\n');
        // For example, "ab\ncd" with suffix "cd" becomes "ab" and does not match, while "a.conf\n"
        // matches ".conf".
        if (lastFeed != std::string_view::npos) text = text.substr(0, lastFeed);
        return text.ends_with(pattern) ? 1 : 0;
    }
    return text.find(pattern) != std::string_view::npos ? 1 : 0;
}
