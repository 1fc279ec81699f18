/*
 * Tests two text helpers. VLIBCStrSep splits a string at any character of a separator set and
 * appends each piece to a growable list. VLIBCFileLineMatch returns 1 or 0 for whether a line
 * matches a pattern under option bits. Each helper is driven by a table of named cases that print
 * by name. Separate tests cover null and out-of-range arguments and check the error that
 * VLIBCErrGet records.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "vlibc/error.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"
#include "vlibc/text.h"

namespace {

// Reads nItem entries through VLIBCSzListGet, so a whole list can be compared with one vector
// equality.
std::vector<std::string> Items(const VLIBSZLIST *list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; ++i) items.emplace_back(VLIBCSzListGet(list, i));
    return items;
}

// One split case: pieces holds only what VLIBCStrSep must add after the item the test pushes
// first.
struct SepCase {
    const char *name;
    const char *text;
    const char *seps;
    std::vector<std::string> pieces;
};

// Cases print by name (their raw bytes include padding).
void PrintTo(const SepCase &c, std::ostream *os) { *os << c.name; }

class StrSep : public ::testing::TestWithParam<SepCase> {};

TEST_P(StrSep, PushesEveryPiece)
{
    const SepCase &c = GetParam();
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    // The item pushed first proves that VLIBCStrSep appends to an existing list rather than
    // clearing it, and that its return value counts only the new pieces.
    ASSERT_EQ(VLIBCSzListPush(list.addr(), "before"), 0);
    EXPECT_EQ(VLIBCStrSep(c.text, c.seps, list.addr()), static_cast<int>(c.pieces.size()));
    std::vector<std::string> expected{"before"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(Items(list.get()), expected);
}

// Empty pieces are kept: "a,,b," gives four pieces, two of them empty. Empty text still yields one
// empty piece, and an empty separator set returns the text whole.
INSTANTIATE_TEST_SUITE_P(Cases, StrSep,
                         ::testing::Values(SepCase{"EmptyPiecesKept", "a,,b,", ",", {"a", "", "b", ""}},
                                           SepCase{"LeadingSeparator", ",a", ",", {"", "a"}},
                                           SepCase{"AnyOfSeveralSeparators", "a b\tc", " \t", {"a", "b", "c"}},
                                           SepCase{"NoSeparator", "abc", ",", {"abc"}},
                                           SepCase{"EmptySeparatorSet", "a,b", "", {"a,b"}},
                                           SepCase{"EmptyText", "", ",", {""}}),
                         CaseName());

TEST(StrSepLarge, ListGrowsAndCallerPointerFollows)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    const PVLIBSZLIST first = list.get();
    std::string text;
    // Five hundred pieces, each ending with ':', split into 501 pieces, the last of them empty.
    for (int i = 0; i < 500; ++i) text += "piece" + std::to_string(i) + ":";
    EXPECT_EQ(VLIBCStrSep(text.c_str(), ":", list.addr()), 501);
    // The list has to grow to hold 501 items and so moves. VLIBCStrSep takes the list's address
    // and writes the new pointer back, and list.addr() lets the UniqueSzList owner follow that
    // move.
    EXPECT_NE(list.get(), first);
    EXPECT_STREQ(VLIBCSzListGet(list.get(), 499), "piece499");
    EXPECT_STREQ(VLIBCSzListGet(list.get(), 500), "");
}

TEST(StrSepParams, BadArguments)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    PVLIBSZLIST none = nullptr;
    EXPECT_EQ(VLIBCStrSep(nullptr, ",", list.addr()), -1);
    EXPECT_EQ(VLIBCStrSep("a", nullptr, list.addr()), -1);
    EXPECT_EQ(VLIBCStrSep("a", ",", nullptr), -1);
    // A pointer to a null list is refused like a null pointer.
    EXPECT_EQ(VLIBCStrSep("a", ",", &none), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    // Failed calls must leave the caller's list with no items added.
    EXPECT_EQ(list.get()->nItem, 0);
}

struct MatchCase {
    const char *name;
    const char *text;
    const char *pattern;
    // Options is a set of VLIBC_MATCH_* bits, and result is the expected 1 or 0.
    int options;
    int result;
};

void PrintTo(const MatchCase &c, std::ostream *os) { *os << c.name; }

class FileLineMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FileLineMatch, Answers)
{
    const MatchCase &c = GetParam();
    EXPECT_EQ(VLIBCFileLineMatch(c.text, c.pattern, c.options), c.result);
}

constexpr int P = VLIBC_MATCH_PREFIX;
constexpr int S = VLIBC_MATCH_SUFFIX;
constexpr int N = VLIBC_MATCH_NOCASE;

// A line starting with '#' or ';' never matches, whatever the pattern or options. With both prefix
// and suffix bits set, only the prefix test applies. A suffix is compared with the text that ends
// at the line feed, so "a.conf\nb" matches ".conf". Unknown bits such as 0x040 are ignored. NOCASE
// treats "ß" as "SS", and invalid UTF-8 gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, FileLineMatch,
                         ::testing::Values(MatchCase{"ContainsAnywhere", "abcdef", "cde", 0, 1},
                                           MatchCase{"ContainsMissing", "abcdef", "xyz", 0, 0},
                                           MatchCase{"CaseMattersByDefault", "abc", "B", 0, 0},
                                           MatchCase{"HashCommentNeverMatches", "#abc", "abc", 0, 0},
                                           MatchCase{"HashCommentEvenEmptyPattern", "#abc", "", P | N, 0},
                                           MatchCase{"SemicolonComment", ";abc", "abc", S, 0},
                                           MatchCase{"Prefix", "abc.conf", "abc", P, 1},
                                           MatchCase{"PrefixOnlyAtStart", "xabc", "abc", P, 0},
                                           MatchCase{"PrefixWinsOverSuffix", "abc.conf", ".conf", P | S, 0},
                                           MatchCase{"SuffixBeforeLineFeed", "file.conf\n", ".conf", S, 1},
                                           MatchCase{"SuffixWithOneMoreLetter", "file.confx\n", ".conf", S, 0},
                                           MatchCase{"SuffixAtLastLineFeed", "a.conf\nb", ".conf", S, 1},
                                           MatchCase{"SuffixLongerThanText", "nf", ".conf", S, 0},
                                           MatchCase{"OtherBitsIgnored", "abc", "b", 0x040 | 0x080, 1},
                                           MatchCase{"NoCase", "Hello World", "WORLD", N, 1},
                                           MatchCase{"NoCaseSharpS", "Straße", "STRASSE", N, 1},
                                           MatchCase{"NoCaseSharpSPrefix", "straßenbahn", "STRASSE", N | P, 1},
                                           MatchCase{"NoCaseGreek", "λόγος", "ΛΌΓΟΣ", N | S, 1},
                                           MatchCase{"NoCaseLongerUpperForm", "ﬁle.txt", "FILE", N | P, 1},
                                           MatchCase{"NoCaseInvalidUtf8", "ab\xff", "AB", N, 0}),
                         CaseName());

TEST(FileLineMatchParams, BadArguments)
{
    EXPECT_EQ(VLIBCFileLineMatch(nullptr, "a", 0), 0);
    EXPECT_EQ(VLIBCFileLineMatch("a", nullptr, 0), 0);
    // A negative options value is refused with 0, the same value as "no match". Only VLIBCErrGet,
    // checked after the last call, shows the difference.
    EXPECT_EQ(VLIBCFileLineMatch("a", "a", -1), 0);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
}

}  // namespace
