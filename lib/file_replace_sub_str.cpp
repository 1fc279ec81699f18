/*
 * Replaces every occurrence of one text with another in a regular file and returns how many
 * replacements were made. ReplaceRewriter copies each line it is given to the output stream,
 * substituting matches and counting them, while RewriteFile drives it with the opened source and
 * reports errors. An ERR_NOT_FOUND result is turned into a return of 0.
 */
#include <cstdio>
#include <cstring>

#include "internal/file/regular_file.h"
#include "internal/keyvalue/file_rewrite.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"
#include "vlibc/raii.h"

namespace {

// Every occurrence in every line, comments included; the inserted text is
// never searched again.
class ReplaceRewriter : public vlibc::internal::LineRewriter {
public:
    ReplaceRewriter(std::string_view oldText, std::string_view newText) : old_(oldText), new_(newText) {}

    bool line(std::string_view line, std::FILE *out) override
    {
        size_t from = 0;
        // Searching resumes just past the replaced match. With old text "aa", the line "aaa" gets
        // one replacement and its final "a" is copied unchanged.
        for (size_t at = line.find(old_); at != std::string_view::npos; at = line.find(old_, from)) {
            if (!put(out, line.substr(from, at - from)) || !put(out, new_)) return false;
            ++replaced_;
            from = at + old_.size();
        }
        return put(out, line.substr(from));
    }

    int changes() const override { return replaced_; }

private:
    static bool put(std::FILE *out, std::string_view text)
    {
        return std::fwrite(text.data(), 1, text.size(), out) == text.size();
    }

    std::string_view old_;
    std::string_view new_;
    int replaced_ = 0;
};

}  // namespace

int VLIBCFileReplaceSubStr(const char *szPath, const char *szOld, const char *szNew)
{
    // An empty old text is refused because find would match at the same position forever and the
    // loop would never advance.
    if (szPath == nullptr || szOld == nullptr || szNew == nullptr || *szOld == '\0') {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vlibc::UniqueFile source = vlibc::internal::OpenRegularForRead(szPath);
    if (!source) {
        VLIBC_ERR_SET(ERR_OPEN);
        return -1;
    }
    ReplaceRewriter rewriter(szOld, szNew);
    const auto result = vlibc::internal::RewriteFile(szPath, source.get(), ERR_READ, rewriter);
    if (result.error != 0) {
        VLIBC_ERR_SET(result.error);
        return result.error == ERR_NOT_FOUND ? 0 : -1;
    }
    return result.changes;
}
