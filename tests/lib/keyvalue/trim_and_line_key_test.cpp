/*
 * Tests two string helpers of the key-value code: VLIBCStrTrimSpace, which strips spaces, tabs, CR
 * and LF from both ends and then one pair of enclosing double quotes, and VLIBCFileLineKeyMatch,
 * which decides whether a line's key equals a given key and cuts the line where the key ends. Each
 * trim case runs three ways (in place with a null output, with output equal to input, and into a
 * separate buffer), and all three must give the same text and length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "support/case_name.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"

namespace {

struct TrimCase {
    const char *name;
    const char *text;
    const char *expected;
};

// Cases print by name (their raw bytes include padding).
void PrintTo(const TrimCase &c, std::ostream *os) { *os << c.name; }

class StrTrimSpace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(StrTrimSpace, InPlaceAndIntoOutput)
{
    const TrimCase &c = GetParam();
    // The returned value is expected to equal the length of the trimmed text.
    const int expectedLength = static_cast<int>(std::strlen(c.expected));

    std::string inPlace = c.text;
    EXPECT_EQ(VLIBCStrTrimSpace(inPlace.data(), nullptr), expectedLength);
    EXPECT_STREQ(inPlace.c_str(), c.expected);

    std::string same = c.text;
    EXPECT_EQ(VLIBCStrTrimSpace(same.data(), same.data()), expectedLength);
    EXPECT_STREQ(same.c_str(), c.expected);

    std::string source = c.text;
    // The output is filled with 'Z' and is one byte longer than the source, so a missing
    // terminator shows; the source itself must stay unchanged.
    std::string out(source.size() + 1, 'Z');
    EXPECT_EQ(VLIBCStrTrimSpace(source.data(), out.data()), expectedLength);
    EXPECT_STREQ(out.c_str(), c.expected);
    EXPECT_EQ(source, c.text);
}

// In " \" x \" ", the outer spaces go first, then the quote pair, leaving " x " with its inner
// spaces. Only a pair with a quote at both ends is dropped ("\"abc" stays), single quotes are not
// stripped, and form feed and vertical tab are not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrTrimSpace,
    ::testing::Values(TrimCase{"SpacesTabsLineEnds", "  a b \t\r\n", "a b"}, TrimCase{"OnlyWhiteSpace", " \t \t", ""},
                      TrimCase{"Empty", "", ""}, TrimCase{"TwoQuotes", "\"\"", ""},
                      TrimCase{"SingleQuoteCharKept", "\"", "\""},
                      TrimCase{"SpacesInsideQuotesKept", " \" x \" ", " x "},
                      TrimCase{"SingleQuotesKept", "'x'", "'x'"}, TrimCase{"OnlyOuterPairDropped", "\"a\"b\"", "a\"b"},
                      TrimCase{"ThreeQuotes", "\"\"\"", "\""}, TrimCase{"QuoteOnOneEndOnly", "\"abc", "\"abc"},
                      TrimCase{"FormFeedKept", "x\f", "x\f"}, TrimCase{"VerticalTabKept", "\v x", "\v x"}),
    CaseName());

// An output pointer that falls inside the text, the terminator position (offset length) included,
// is refused with -1 and ERR_BAD_PARAMETER, and the text is left as it was.
TEST(StrTrimSpaceParams, OutputInsideTextRefused)
{
    char text[] = "  abc  ";
    const size_t length = std::strlen(text);
    for (size_t offset : {size_t{1}, size_t{3}, length}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(VLIBCStrTrimSpace(text, text + offset), -1);
        EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
        EXPECT_STREQ(text, "  abc  ");
    }
    EXPECT_EQ(VLIBCStrTrimSpace(nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
}

// Accepted placements: output before the text in the same buffer ("xx  ab  " trimmed from offset 2
// into offset 0), and output at tail+6, one byte past the terminator of the 5-byte text.
TEST(StrTrimSpaceParams, OutputBeforeOrPastTextAccepted)
{
    // One buffer: the output at its start, the text behind it, overlapping.
    char buffer[16] = "xx  ab  ";
    EXPECT_EQ(VLIBCStrTrimSpace(buffer + 2, buffer), 2);
    EXPECT_STREQ(buffer, "ab");

    char tail[32] = "  cd ";
    EXPECT_EQ(VLIBCStrTrimSpace(tail, tail + 6), 2);
    EXPECT_STREQ(tail + 6, "cd");
}

struct LineKeyCase {
    const char *name;
    const char *line;
    const char *key;
    int result;
    const char *lineAfter;
};

void PrintTo(const LineKeyCase &c, std::ostream *os) { *os << c.name; }

class FileLineKeyMatch : public ::testing::TestWithParam<LineKeyCase> {};

TEST_P(FileLineKeyMatch, MatchesAndCutsAtTheKeyEnd)
{
    const LineKeyCase &c = GetParam();
    std::string line = c.line;
    EXPECT_EQ(VLIBCFileLineKeyMatch(line.data(), c.key), c.result);
    EXPECT_STREQ(line.c_str(), c.lineAfter);
}

// With a '=' the line is cut at the key's end (spaces and quotes around the key stay in the line
// but are ignored when comparing), and leading '=' are skipped. A '#' or ';' in the first column
// makes the line a comment: 0 is returned and the line is untouched. Without a '=' the whole line
// is the key, compared without its newline and left uncut.
INSTANTIATE_TEST_SUITE_P(Cases, FileLineKeyMatch,
                         ::testing::Values(LineKeyCase{"Plain", "key=value\n", "key", 1, "key"},
                                           LineKeyCase{"SpacesAroundKey", " key\t= v\n", "key", 1, " key\t"},
                                           LineKeyCase{"QuotedKey", "\"key\"=v", "key", 1, "\"key\""},
                                           LineKeyCase{"CaseMatters", "Key=v", "key", 0, "Key"},
                                           LineKeyCase{"PrefixIsNotKey", "keys=v", "key", 0, "keys"},
                                           LineKeyCase{"CommentHash", "#key=v", "#key", 0, "#key=v"},
                                           LineKeyCase{"CommentSemicolon", ";key=v", ";key", 0, ";key=v"},
                                           LineKeyCase{"CommentSignAfterSpaceIsKey", " #key=v", "#key", 1, " #key"},
                                           LineKeyCase{"LeadingEqualsSkipped", "==key=v", "key", 1, "==key"},
                                           LineKeyCase{"OnlyEquals", "===", "", 0, "==="},
                                           LineKeyCase{"NoEqualsWholeLineIsKey", "key\n", "key", 1, "key\n"},
                                           LineKeyCase{"ValueWithEquals", "k=a=b", "k", 1, "k"}),
                         CaseName());

// Null arguments return 0, not -1, and set ERR_BAD_PARAMETER.
TEST(FileLineKeyMatchParams, NullArguments)
{
    char line[] = "k=v";
    EXPECT_EQ(VLIBCFileLineKeyMatch(nullptr, "k"), 0);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VLIBCFileLineKeyMatch(line, nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
}

}  // namespace
