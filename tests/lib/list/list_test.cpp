/*
 * Tests VLIBSZLIST, a string list held in one allocated block: a header, then an array of 8-byte
 * entry pointers, then free space, then string bytes filled downward from the end of the block,
 * whose last byte is the empty string pszEmpty that gaps point at. ExpectLayout checks this
 * arithmetic after each change, and Items reads the entries back through VLIBCSzListGet. Calls
 * that may grow the block take the list's address, so they can move the block and update the
 * caller's pointer.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "vlibc/error.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"

namespace {

// Byte offset of the entry array in the block, used as the header size in the layout arithmetic.
constexpr int kHeader = static_cast<int>(offsetof(VLIBSZLIST, ppszItem));

// Bytes of every string stored since the block was made or cleared, given
// the strings that were inserted (removals keep their bytes).
void ExpectLayout(const VLIBSZLIST *list, size_t storedBytes)
{
    // The block size must split exactly into header, 8 bytes per entry, free bytes and stored
    // string bytes; the last byte must be pszEmpty's zero.
    EXPECT_EQ(kHeader + 8 * list->nItem + list->cbFree + static_cast<long>(storedBytes), list->nAlloc);
    const char *block = reinterpret_cast<const char *>(list);
    EXPECT_EQ(list->pszEmpty, block + list->nAlloc - 1);
    EXPECT_EQ(*list->pszEmpty, '\0');
    EXPECT_EQ(list->pszStrTop, block + list->nAlloc - storedBytes);
    EXPECT_EQ(list->pszStrTop - (block + kHeader + 8 * list->nItem), list->cbFree);
    for (int i = 0; i < list->nItem; ++i) {
        // Every entry points into the string area, with gaps pointing at pszEmpty itself.
        EXPECT_GE(list->ppszItem[i], list->pszStrTop) << i;
        EXPECT_LE(list->ppszItem[i], list->pszEmpty) << i;
    }
}

std::vector<std::string> Items(const VLIBSZLIST *list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; ++i) items.emplace_back(VLIBCSzListGet(list, i));
    return items;
}

// Requests below 512, including 0 and negatives, get a 512-byte block; larger requests get exactly
// what they ask for (513).
TEST(SzListAlloc, MinimumBlock)
{
    const struct {
        int requested;
        int size;
    } cases[] = {{0, 512}, {-5, 512}, {100, 512}, {511, 512}, {512, 512}, {513, 513}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requested);
        vlibc::UniqueSzList list(VLIBCSzListAlloc(c.requested));
        ASSERT_NE(list.get(), nullptr);
        EXPECT_EQ(list.get()->nAlloc, c.size);
        EXPECT_EQ(list.get()->nItem, 0);
        EXPECT_EQ(list.get()->nSortMode, VLIBSZLIST_SORT_NONE);
        ExpectLayout(list.get(), 0);
    }
}

TEST(SzListPush, GrowthKeepsEntriesAndMovesCallerPointer)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    std::vector<std::string> pushed;
    size_t stored = 0;
    // 13 bytes with the zero + 8 pointer bytes each: the 23rd does not fit 480 free bytes.
    for (int i = 0; i < 22; ++i) {
        pushed.push_back("string-" + std::to_string(10000 + i));
        // Push returns the index of the new entry.
        ASSERT_EQ(VLIBCSzListPush(list.addr(), pushed.back().c_str()), i);
        stored += pushed.back().size() + 1;
    }
    EXPECT_EQ(list.get()->nAlloc, 512);
    ExpectLayout(list.get(), stored);
    const PVLIBSZLIST before = list.get();
    const char *first = VLIBCSzListGet(list.get(), 0);
    EXPECT_EQ(first + std::strlen(first), list.get()->pszEmpty) << "first string ends at the last byte";

    pushed.push_back("string-10022");
    // 22 strings use 22 × 21 = 462 of the 480 free bytes; the 23rd would need 483, so the block
    // doubles to 1024 and moves, and Push writes the new address through list.addr().
    ASSERT_EQ(VLIBCSzListPush(list.addr(), pushed.back().c_str()), 22);
    stored += pushed.back().size() + 1;
    EXPECT_NE(list.get(), before);
    EXPECT_EQ(list.get()->nAlloc, 1024);
    EXPECT_EQ(Items(list.get()), pushed);
    ExpectLayout(list.get(), stored);
}

// Lengths cycle through 0..36, so empty strings are among the 5000, before one string too large
// for a single doubling.
TEST(SzListPush, ManyAndLongStrings)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    std::vector<std::string> pushed;
    for (int i = 0; i < 5000; ++i) {
        pushed.push_back(std::string(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26)));
        ASSERT_EQ(VLIBCSzListPush(list.addr(), pushed.back().c_str()), i);
    }
    pushed.push_back(std::string(100000, 'L'));  // larger than several doublings at once
    ASSERT_EQ(VLIBCSzListPush(list.addr(), pushed.back().c_str()), 5000);
    EXPECT_EQ(Items(list.get()), pushed);
    // Growth compacts: the block holds only what the entries point at.
    size_t live = 0;
    for (int i = 0; i < list.get()->nItem; ++i) {
        // Entries pointing at pszEmpty use no bytes of their own, so only the other strings count
        // toward the live bytes.
        if (list.get()->ppszItem[i] != list.get()->pszEmpty) live += std::strlen(list.get()->ppszItem[i]) + 1;
    }
    ExpectLayout(list.get(), live);
    // Growth keeps the block size a multiple of 512.
    EXPECT_EQ(list.get()->nAlloc % 512, 0);
}

TEST(SzListInsert, PastTheEndFillsGaps)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    // Inserting at 5 in an empty list fills indexes 0 to 4 with gaps, so nItem becomes 6; the 2
    // stored bytes are "x" and its zero.
    ASSERT_EQ(VLIBCSzListInsert(list.addr(), 5, "x"), 5);
    EXPECT_EQ(list.get()->nItem, 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list.get()->ppszItem[i], list.get()->pszEmpty);
        EXPECT_STREQ(VLIBCSzListGet(list.get(), i), "");
    }
    EXPECT_STREQ(VLIBCSzListGet(list.get(), 5), "x");
    ExpectLayout(list.get(), 2);
    EXPECT_EQ(VLIBCSzListFind(list.get(), ""), -1) << "gaps are skipped";
    EXPECT_EQ(VLIBCSzListFind(list.get(), "x"), 5);

    // Gaps survive growth as gaps.
    const std::string big(600, 'b');
    // The 600-byte string forces growth; the gaps must point at the new block's pszEmpty.
    ASSERT_EQ(VLIBCSzListPush(list.addr(), big.c_str()), 6);
    EXPECT_EQ(list.get()->ppszItem[2], list.get()->pszEmpty);
    EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"", "", "", "", "", "x", big}));
}

TEST(SzListInsert, FrontAndMiddleShiftEntries)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    ASSERT_EQ(VLIBCSzListPush(list.addr(), "a"), 0);
    ASSERT_EQ(VLIBCSzListPush(list.addr(), "b"), 1);
    ASSERT_EQ(VLIBCSzListInsert(list.addr(), 0, "c"), 0);
    EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"c", "a", "b"}));
    ASSERT_EQ(VLIBCSzListPrepend(list.addr(), "d"), 0);
    ASSERT_EQ(VLIBCSzListInsert(list.addr(), 2, "e"), 2);
    EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"d", "c", "e", "a", "b"}));
    // Five one-character strings at 2 bytes each give 10 stored bytes.
    ExpectLayout(list.get(), 10);
}

// With a sort mode set, the position comes from the order and any index passed is ignored, so "n"
// lands at 5. Byte order places "Z" before lowercase letters and keeps both "b". The test expects
// Find on a case-insensitive list to fail with ERR_BAD_PARAMETER even for a string that is
// present.
TEST(SzListInsert, SortedModes)
{
    {
        vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
        list.get()->nSortMode = VLIBSZLIST_SORT_BYTE;
        for (const char *s : {"m", "b", "Z", "x", "b", "a"}) ASSERT_GE(VLIBCSzListPush(list.addr(), s), 0);
        ASSERT_EQ(VLIBCSzListPrepend(list.addr(), "n"), 5) << "the index argument is ignored";
        EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"Z", "a", "b", "b", "m", "n", "x"}));
        EXPECT_EQ(VLIBCSzListFind(list.get(), "m"), 4);
        EXPECT_EQ(VLIBCSzListFind(list.get(), "c"), -1);
    }
    {
        vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
        list.get()->nSortMode = VLIBSZLIST_SORT_NOCASE;
        for (const char *s : {"beta", "Alpha", "GAMMA", "alpha2"}) ASSERT_GE(VLIBCSzListPush(list.addr(), s), 0);
        EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"Alpha", "alpha2", "beta", "GAMMA"}));
        EXPECT_EQ(VLIBCSzListFind(list.get(), "beta"), -1);
        EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    }
}

TEST(SzListInsert, BadArguments)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    PVLIBSZLIST none = nullptr;
    const struct {
        const char *name;
        int result;
    } cases[] = {
        {"NullAddress", VLIBCSzListInsert(nullptr, 0, "a")},
        {"NullList", VLIBCSzListInsert(&none, 0, "a")},
        {"NullText", VLIBCSzListInsert(list.addr(), 0, nullptr)},
        {"NegativeIndex", VLIBCSzListInsert(list.addr(), -1, "a")},
        {"PushNullAddress", VLIBCSzListPush(nullptr, "a")},
        {"PushNullList", VLIBCSzListPush(&none, "a")},
        {"PushNullText", VLIBCSzListPush(list.addr(), nullptr)},
        {"PrependNullList", VLIBCSzListPrepend(&none, "a")},
        {"PrependNullText", VLIBCSzListPrepend(list.addr(), nullptr)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, -1);
    }
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(list.get()->nItem, 0);
}

TEST(SzListInsert, HugeIndexFailsAndKeepsList)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    ASSERT_EQ(VLIBCSzListPush(list.addr(), "a"), 0);
    // The test expects this index to fail with ERR_OUT_OF_MEMORY and leave the existing entry and
    // layout unchanged.
    EXPECT_EQ(VLIBCSzListInsert(list.addr(), 0x7fffffff, "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(Items(list.get()), std::vector<std::string>{"a"});
    ExpectLayout(list.get(), 2);
}

TEST(SzListGet, OutOfRange)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    ASSERT_EQ(VLIBCSzListPush(list.addr(), "a"), 0);
    // Negative indexes and indexes at or past nItem give nullptr with ERR_BAD_PARAMETER.
    for (int index : {-1, 1, 100}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(VLIBCSzListGet(list.get(), index), nullptr);
        EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(VLIBCSzListGet(nullptr, 0), nullptr);
}

TEST(SzListFind, FirstEqualEntryAndStateOnMiss)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    for (const char *s : {"a", "b", "a"}) VLIBCSzListPush(list.addr(), s);
    // With duplicates, Find returns the first equal index.
    EXPECT_EQ(VLIBCSzListFind(list.get(), "a"), 0);
    EXPECT_EQ(VLIBCSzListFind(list.get(), "b"), 1);
    VLIBCErrSet(0x1100, "marker", 1);
    // A miss returns -1 but keeps the earlier error state; a null list sets ERR_BAD_PARAMETER.
    EXPECT_EQ(VLIBCSzListFind(list.get(), "c"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x1100) << "not found leaves the error state";
    EXPECT_EQ(VLIBCSzListFind(nullptr, "a"), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VLIBCSzListFind(list.get(), nullptr), -1);
}

TEST(SzListRemove, EntriesShiftStringsStay)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    for (const char *s : {"a", "bb", "ccc"}) VLIBCSzListPush(list.addr(), s);
    const int freeBefore = list.get()->cbFree;
    // The returned pointer stays readable because string bytes stay in the block; only the entry
    // is removed, so cbFree grows by 8 and the stored bytes still count "bb" (2 + 3 + 4).
    const char *removed = VLIBCSzListRemove(list.get(), 1);
    ASSERT_NE(removed, nullptr);
    EXPECT_STREQ(removed, "bb");
    EXPECT_EQ(list.get()->cbFree, freeBefore + 8);
    EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"a", "ccc"}));
    ExpectLayout(list.get(), 2 + 3 + 4);

    EXPECT_STREQ(VLIBCSzListRemoveLast(list.get()), "ccc");
    EXPECT_STREQ(VLIBCSzListRemoveFirst(list.get()), "a");
    EXPECT_EQ(list.get()->nItem, 0);

    const struct {
        const char *name;
        const char *result;
    } failures[] = {
        {"EmptyRemove", VLIBCSzListRemove(list.get(), 0)},
        {"EmptyRemoveFirst", VLIBCSzListRemoveFirst(list.get())},
        {"EmptyRemoveLast", VLIBCSzListRemoveLast(list.get())},
        {"NullRemove", VLIBCSzListRemove(nullptr, 0)},
        {"NullRemoveFirst", VLIBCSzListRemoveFirst(nullptr)},
        {"NullRemoveLast", VLIBCSzListRemoveLast(nullptr)},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.result, nullptr);
    }
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    VLIBCSzListPush(list.addr(), "x");
    // Index 1 on a one-entry list and index -1 are both out of range.
    EXPECT_EQ(VLIBCSzListRemove(list.get(), 1), nullptr);
    EXPECT_EQ(VLIBCSzListRemove(list.get(), -1), nullptr);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
}

TEST(SzListRemoveAll, BlockReusedWithoutGrowing)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(4096));
    std::vector<std::string> strings;
    for (int i = 0; i < 100; ++i) strings.push_back("entry" + std::to_string(i));
    for (const auto &s : strings) ASSERT_GE(VLIBCSzListPush(list.addr(), s.c_str()), 0);
    const PVLIBSZLIST block = list.get();
    const int size = list.get()->nAlloc;
    list.get()->nSortMode = VLIBSZLIST_SORT_BYTE;

    // RemoveAll keeps the block, its size and its sort mode, and resets the layout to empty; the
    // sort mode is then set back to none so that the pushes keep their order for the comparison.
    VLIBCSzListRemoveAll(list.get());
    EXPECT_EQ(list.get()->nItem, 0);
    EXPECT_EQ(list.get()->nSortMode, VLIBSZLIST_SORT_BYTE);
    ExpectLayout(list.get(), 0);
    list.get()->nSortMode = VLIBSZLIST_SORT_NONE;
    for (const auto &s : strings) ASSERT_GE(VLIBCSzListPush(list.addr(), s.c_str()), 0);
    // The same 100 strings fit again without growing, so the block address and its size are
    // unchanged.
    EXPECT_EQ(list.get(), block);
    EXPECT_EQ(list.get()->nAlloc, size);
    EXPECT_EQ(Items(list.get()), strings);

    // Null lists must be accepted without a crash.
    VLIBCSzListRemoveAll(nullptr);
    VLIBCSzListFree(nullptr);
}

struct JoinCase {
    const char *name;
    std::vector<const char *> items;
    const char *sep;
    // size is the output buffer size passed to Join; result is the expected length or -1.
    int size;
    int result;
    const char *text;
};

// Cases print by name (their raw bytes include padding).
void PrintTo(const JoinCase &c, std::ostream *os) { *os << c.name; }

class SzListJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(SzListJoin, JoinsOrStopsWhereItDoesNotFit)
{
    const JoinCase &c = GetParam();
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    for (const char *s : c.items) ASSERT_GE(VLIBCSzListPush(list.addr(), s), 0);
    // Four 'Z' bytes past size catch any write beyond the stated buffer.
    std::string out(static_cast<size_t>(c.size) + 4, 'Z');
    EXPECT_EQ(VLIBCSzListJoin(list.get(), c.sep, out.data(), c.size), c.result);
    EXPECT_STREQ(out.c_str(), c.text);
    EXPECT_EQ(out.substr(static_cast<size_t>(c.size)), "ZZZZ") << "nothing written past the size";
    if (c.result < 0) {
        EXPECT_EQ(VLIBCErrGet(), ERR_JOIN_TOO_LONG);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SzListJoin,
                         ::testing::Values(JoinCase{"Fits", {"a", "b", "c"}, ",", 6, 5, "a,b,c"},
                                           JoinCase{"OneByteShort", {"a", "b", "c"}, ",", 5, -1, "a,b"},
                                           JoinCase{"FirstDoesNotFit", {"abc"}, ",", 3, -1, ""},
                                           JoinCase{"EmptyList", {}, ",", 1, 0, ""},
                                           JoinCase{"EmptySeparator", {"ab", "cd"}, "", 8, 4, "abcd"},
                                           JoinCase{"LongSeparator", {"a", "", "b"}, " | ", 16, 8, "a |  | b"}),
                         CaseName());

TEST(SzListJoinParams, BadArguments)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    char out[8] = "keep";
    // Each bad argument returns -1 and leaves the output untouched.
    EXPECT_EQ(VLIBCSzListJoin(nullptr, ",", out, 8), -1);
    EXPECT_EQ(VLIBCSzListJoin(list.get(), nullptr, out, 8), -1);
    EXPECT_EQ(VLIBCSzListJoin(list.get(), ",", nullptr, 8), -1);
    EXPECT_EQ(VLIBCSzListJoin(list.get(), ",", out, 0), -1);
    EXPECT_EQ(VLIBCSzListJoin(list.get(), ",", out, -1), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_STREQ(out, "keep");
}

TEST(SzListJoinGaps, GapsJoinAsEmpty)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    // Two gaps and "c" join as two empty items: "//c", length 3.
    ASSERT_EQ(VLIBCSzListInsert(list.addr(), 2, "c"), 2);
    char out[8];
    EXPECT_EQ(VLIBCSzListJoin(list.get(), "/", out, sizeof(out)), 3);
    EXPECT_STREQ(out, "//c");
}

}  // namespace
