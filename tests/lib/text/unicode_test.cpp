/*
 * Tests three case helpers. VLIBCUtf8StrUpper writes the full uppercase form of UTF-8 text into a
 * sized buffer and returns its length in bytes. VLIBCUtf16StrUpper does the same for UTF-16 into a
 * malloc'd buffer that it may enlarge. VLIBCUtf8StrCaseCmp orders two strings while ignoring case.
 * The named cases include mappings that change length, such as ß to SS. Other tests check that bad
 * arguments set ERR_BAD_PARAMETER and that invalid UTF-8 sets ERR_UNICODE.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "support/case_name.h"
#include "vlibc/error.h"
#include "vlibc/text.h"

namespace {

struct UpperCase {
    const char *name;
    const char *text;
    const char *upper;
};

// Cases print by name (their raw bytes include padding).
void PrintTo(const UpperCase &c, std::ostream *os) { *os << c.name; }

class Utf8StrUpper : public ::testing::TestWithParam<UpperCase> {};

TEST_P(Utf8StrUpper, FullCaseMappingRootLocale)
{
    const UpperCase &c = GetParam();
    const int length = static_cast<int>(std::strlen(c.upper));
    // With a null output and size 0, the call only reports the byte length of the result and
    // writes nothing.
    EXPECT_EQ(VLIBCUtf8StrUpper(c.text, nullptr, 0), length) << "length query";

    // The buffer is filled with 'Z' so that a missing terminator would show up as stray letters in
    // the string compare.
    std::string out(static_cast<size_t>(length) + 1, 'Z');
    // The size counts the terminator, so length + 1 bytes is exactly enough.
    EXPECT_EQ(VLIBCUtf8StrUpper(c.text, out.data(), length + 1), length);
    EXPECT_STREQ(out.c_str(), c.upper);

    // One byte short: the output gets the empty text, never a cut value.
    if (length > 0) {
        std::string small(static_cast<size_t>(length), 'Z');
        // The return value is still the full needed length, so a caller can retry with length + 1
        // bytes.
        EXPECT_EQ(VLIBCUtf8StrUpper(c.text, small.data(), length), length);
        EXPECT_EQ(small[0], '\0');
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8StrUpper,
                         ::testing::Values(UpperCase{"Ascii", "abc-XYZ 09", "ABC-XYZ 09"}, UpperCase{"Empty", "", ""},
                                           UpperCase{"SharpSBecomesDoubleS", "straße", "STRASSE"},
                                           UpperCase{"LigatureGrows", "ﬃ", "FFI"},
                                           UpperCase{"RootNotTurkishLocale", "i", "I"},
                                           UpperCase{"Greek", "λόγος", "ΛΌΓΟΣ"},
                                           UpperCase{"OutsideBasicPlane", "𐐨", "𐐀"}),
                         CaseName());

TEST(Utf8StrUpperParams, BadArgumentsAndInvalidText)
{
    // "keep" is checked after every failed call, so each failure must leave the output buffer as
    // it was.
    char out[8] = "keep";
    EXPECT_EQ(VLIBCUtf8StrUpper(nullptr, out, 8), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VLIBCUtf8StrUpper("a", out, -1), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VLIBCUtf8StrUpper("a", nullptr, 4), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_STREQ(out, "keep");
    // Each of these byte strings is invalid UTF-8, so the call must fail without writing anything.
    for (const char *invalid : {"ab\xff", "\xc3", "a\xed\xa0\x80"}) {
        SCOPED_TRACE(invalid);
        EXPECT_EQ(VLIBCUtf8StrUpper(invalid, out, 8), -1);
        EXPECT_EQ(VLIBCErrGet(), ERR_UNICODE);
    }
    EXPECT_STREQ(out, "keep");
}

TEST(Utf16StrUpper, EnlargesCallerBuffer)
{
    // The buffer comes from malloc because the function may replace it with a larger one, so the
    // test frees whatever pointer it holds after the calls.
    auto *buffer = static_cast<char16_t *>(std::malloc(2 * sizeof(char16_t)));
    ASSERT_NE(buffer, nullptr);
    // The capacity is counted in char16_t units and includes the terminator, so u"a" fits in 2
    // units and the call returns 1.
    EXPECT_EQ(VLIBCUtf16StrUpper(u"a", &buffer, 2), 1);
    EXPECT_EQ(std::u16string(buffer), u"A");

    // "ß" maps to two units: with room for only one, the buffer is enlarged.
    EXPECT_EQ(VLIBCUtf16StrUpper(u"aßb", &buffer, 2), 4);
    EXPECT_EQ(std::u16string(buffer), u"ASSB");
    // A result exactly as long as the capacity still gets its terminating zero.
    char16_t *exact = static_cast<char16_t *>(std::malloc(2 * sizeof(char16_t)));
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(VLIBCUtf16StrUpper(u"ß", &exact, 2), 2);
    EXPECT_EQ(std::u16string(exact), u"SS");
    std::free(exact);
    std::free(buffer);
}

TEST(Utf16StrUpperParams, BadArguments)
{
    char16_t *buffer = static_cast<char16_t *>(std::malloc(4 * sizeof(char16_t)));
    char16_t *none = nullptr;
    // A null source, a null pointer-to-buffer, a null buffer, and a capacity of zero or less are
    // all refused with -1.
    EXPECT_EQ(VLIBCUtf16StrUpper(nullptr, &buffer, 4), -1);
    EXPECT_EQ(VLIBCUtf16StrUpper(u"a", nullptr, 4), -1);
    EXPECT_EQ(VLIBCUtf16StrUpper(u"a", &none, 4), -1);
    EXPECT_EQ(VLIBCUtf16StrUpper(u"a", &buffer, 0), -1);
    EXPECT_EQ(VLIBCUtf16StrUpper(u"a", &buffer, -3), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    std::free(buffer);
}

struct CmpCase {
    const char *name;
    const char *a;
    const char *b;
    // The expected order is exactly -1, 0 or 1.
    int result;
};

void PrintTo(const CmpCase &c, std::ostream *os) { *os << c.name; }

class Utf8StrCaseCmp : public ::testing::TestWithParam<CmpCase> {};

TEST_P(Utf8StrCaseCmp, OrdersIgnoringCase)
{
    const CmpCase &c = GetParam();
    EXPECT_EQ(VLIBCUtf8StrCaseCmp(c.a, c.b), c.result);
    // Swapping the arguments must negate the result exactly, so the function returns -1, 0 or 1
    // and not just any value of the right sign.
    EXPECT_EQ(VLIBCUtf8StrCaseCmp(c.b, c.a), -c.result);
}

// A shorter prefix and the empty string order first, and a plain letter orders before its accented
// form.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8StrCaseCmp,
                         ::testing::Values(CmpCase{"SameWordOtherCase", "volume", "VOLUME", 0},
                                           CmpCase{"AOrdersBeforeB", "apple", "Banana", -1},
                                           CmpCase{"SharpSEqualsDoubleS", "straße", "STRASSE", 0},
                                           CmpCase{"PrefixFirst", "abc", "abcd", -1},
                                           CmpCase{"EmptyFirst", "", "a", -1}, CmpCase{"BothEmpty", "", "", 0},
                                           CmpCase{"AccentOrdersAfterPlain", "e", "é", -1}),
                         CaseName());

TEST(Utf8StrCaseCmpParams, BadArgumentsAndInvalidText)
{
    // Errors return -2, which lies outside -1..1, so a failure can never be read as an ordering.
    EXPECT_EQ(VLIBCUtf8StrCaseCmp(nullptr, "a"), -2);
    EXPECT_EQ(VLIBCUtf8StrCaseCmp("a", nullptr), -2);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VLIBCUtf8StrCaseCmp("a", "b\xff"), -2);
    EXPECT_EQ(VLIBCErrGet(), ERR_UNICODE);
}

}  // namespace
