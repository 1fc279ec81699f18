/*
 * Tests the key=value file readers. VLIBCFileGetKeyValue copies a key's value into a caller buffer
 * and returns its length plus one, or 0 when the key is absent, or -1 with an error code. A null
 * buffer with size 0 asks only for that length, and flag bit 0 selects the last match instead of
 * the first. VLIBCFileCheckKeyValue compares a key's value with an expected string, ignoring case,
 * and falls back to a given default when the key is absent or empty. The permission case runs the
 * reader in a child switched to the nobody user through child_run.h.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "child_run.h"
#include "support/case_name.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"

namespace {

// Each line exercises one parsing rule named by a ReadCase row; the last line has no newline.
const char kConf[] =
    "#hidden=1\n"
    ";semi=1\n"
    " #lead=comment sign after space\n"
    "spaced = \"inner text\" \n"
    "single='quoted'\n"
    "inner=\"a\"b\"\n"
    "empty=\n"
    "blank= \n"
    "quotes=\"\"\n"
    "dup=first\n"
    "dup=second\n"
    "eqval=a=b#c;d\n"
    "crlf=\"v\"\r\n"
    "\n"
    "noeq\n"
    "==lead=x\n"
    "last=no newline";

struct ReadCase {
    const char *name;
    const char *key;
    int result;         // value length + 1, or 0
    const char *value;  // when found
};

// Cases print by name (their raw bytes include padding).
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class GetKeyValue : public ::testing::TestWithParam<ReadCase> {
protected:
    TempDir dir;
    // Declared after dir so that dir exists when the file is written, since members are
    // initialized in declaration order.
    std::string path = dir.write("test.conf", kConf);
};

TEST_P(GetKeyValue, ReadsFirstMatch)
{
    const ReadCase &c = GetParam();
    char value[64];
    // Filling the buffer with 'Z' shows which bytes the call wrote.
    std::memset(value, 'Z', sizeof(value));
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), c.key, value, sizeof(value), 0), c.result);
    if (c.result > 0) {
        EXPECT_STREQ(value, c.value);
        // value[c.result] is the byte just past the terminator; for example, "first" gives 6, so
        // value[6] is checked.
        EXPECT_EQ(value[c.result], 'Z') << "bytes after the value are not touched";
        EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), c.key, nullptr, 0, 0), c.result) << "length query";
    } else {
        EXPECT_EQ(VLIBCErrGet(), ERR_NOT_FOUND);
        EXPECT_EQ(value[0], 'Z');
    }
}

// The rows show that only a line starting with # or ; is a comment, that outer spaces and double
// quotes are trimmed but single quotes are kept, that "empty=" counts as absent while "blank= " is
// an empty value, and that equals signs before the key are skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetKeyValue,
    ::testing::Values(
        ReadCase{"CommentNeverRead", "#hidden", 0, nullptr}, ReadCase{"CommentKeyNotAKey", "hidden", 0, nullptr},
        ReadCase{"SemicolonComment", ";semi", 0, nullptr},
        ReadCase{"CommentSignAfterSpace", "#lead", 25, "comment sign after space"},
        ReadCase{"SpacesAndQuotesTrimmed", "spaced", 11, "inner text"},
        ReadCase{"SingleQuotesKept", "single", 9, "'quoted'"}, ReadCase{"InnerQuoteKept", "inner", 4, "a\"b"},
        ReadCase{"NothingAfterEquals", "empty", 0, nullptr}, ReadCase{"OneSpaceIsEmptyValue", "blank", 1, ""},
        ReadCase{"TwoQuotesIsEmptyValue", "quotes", 1, ""}, ReadCase{"FirstOfRepeatedKey", "dup", 6, "first"},
        ReadCase{"ValueKeepsEqualsAndCommentSigns", "eqval", 8, "a=b#c;d"},
        ReadCase{"CarriageReturnTrimmed", "crlf", 2, "v"}, ReadCase{"LineWithoutEquals", "noeq", 0, nullptr},
        ReadCase{"LeadingEqualsSkipped", "lead", 2, "x"}, ReadCase{"LastLineWithoutNewline", "last", 11, "no newline"},
        ReadCase{"KeyCaseMatters", "Spaced", 0, nullptr}, ReadCase{"Absent", "missing", 0, nullptr}),
    CaseName());

TEST(GetKeyValueFlags, BitZeroReadsToTheLastMatch)
{
    TempDir dir;
    const std::string path = dir.write("f", "k=first\nk=\nk=second\nk=3rd-is-longest\n");
    char value[16] = {};
    // With bit 0 set, the empty "k=" line is passed over and the last value, 14 characters long,
    // returns 15.
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", value, sizeof(value), 1), 15);
    EXPECT_STREQ(value, "3rd-is-longest");
    // Other bits are ignored.
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", value, sizeof(value), 2), 6);
    EXPECT_STREQ(value, "first");

    // A later value that does not fit fails; the buffer keeps the last one that did.
    char small[8] = {};
    // "second" fits in the 8 bytes but the last value does not; the buffer is written at each
    // match that fits, so it keeps "second".
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", small, sizeof(small), 1), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "second");
}

TEST(GetKeyValueBuffer, ExactFitAndOneByteShort)
{
    TempDir dir;
    const std::string path = dir.write("f", "k=\"0123456789\"\n");
    char value[11];
    std::memset(value, 'Z', sizeof(value));
    // Ten characters plus the terminator fill the 11 bytes exactly; with size 10 the call fails
    // without writing any byte.
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", value, 11, 0), 11);
    EXPECT_STREQ(value, "0123456789");

    std::memset(value, 'Z', sizeof(value));
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", value, 10, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(value, sizeof(value)), std::string(sizeof(value), 'Z'));

    // A buffer with size 0 or a negative size is never written either.
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", value, 0, 0), -1);
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", value, -5, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(value, sizeof(value)), std::string(sizeof(value), 'Z'));
}

TEST(GetKeyValueLines, LongLinesReadWhole)
{
    TempDir dir;
    const std::string longValue(200000, 'v');
    // A 100000-byte key on the first line and a 200000-byte value on the last line, which has no
    // newline, check that lines have no fixed length limit.
    const std::string path = dir.write("f",
                                       std::string(100000, 'x') + "=1\nk=" + longValue + "\n" + "after=" + longValue);
    std::string value(longValue.size() + 1, '\0');
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", value.data(), static_cast<int>(value.size()), 0),
              static_cast<int>(longValue.size() + 1));
    EXPECT_EQ(value.c_str(), longValue);
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "after", nullptr, 0, 0), static_cast<int>(longValue.size() + 1));
}

TEST(GetKeyValueParams, BadArgumentsAndPaths)
{
    TempDir dir;
    const std::string path = dir.write("f", "k=v\n");
    char value[8] = "keep";
    struct Case {
        const char *name;
        const char *path;
        const char *key;
        char *buffer;
        int size;
        int flags;
        int code;
    };
    const std::string missing = dir.path() + "/missing";
    // Each row fails before touching the buffer, so value keeps "keep".
    const Case cases[] = {
        {"NegativeFlags", path.c_str(), "k", value, 8, -1, ERR_BAD_PARAMETER},
        {"NullPath", nullptr, "k", value, 8, 0, ERR_BAD_PARAMETER},
        {"NullKey", path.c_str(), nullptr, value, 8, 0, ERR_BAD_PARAMETER},
        {"NullBufferWithSize", path.c_str(), "k", nullptr, 8, 0, ERR_BAD_PARAMETER},
        {"MissingFile", missing.c_str(), "k", value, 8, 0, ERR_OPEN},
        {"Directory", dir.path().c_str(), "k", value, 8, 0, ERR_OPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLIBCFileGetKeyValue(c.path, c.key, c.buffer, c.size, c.flags), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        EXPECT_STREQ(value, "keep");
    }
    // Checked once after the loop: the last error was recorded in the reader's own source file.
    EXPECT_STREQ(VLIBCErrorGetFile(), "file_get_key_value.cpp");
}

TEST(GetKeyValueParams, UnreadableFile)
{
    TempDir dir;
    const std::string path = dir.write("f", "k=v\n");
    // The directory stays searchable while the file is readable only by its owner, so the nobody
    // child fails at opening the file.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const auto r = RunInChild(BecomeNobody, [&] {
        char value[8];
        return VLIBCFileGetKeyValue(path.c_str(), "k", value, sizeof(value), 0);
    });
    // Empty when the child could not switch user or could not report back.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, -1);
    EXPECT_EQ(r->code, ERR_OPEN);
}

struct CheckCase {
    const char *name;
    const char *content;  // null: no file
    const char *key;
    const char *expected;
    int defaultResult;
    int result;
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class FileCheckKeyValue : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FileCheckKeyValue, Answers)
{
    const CheckCase &c = GetParam();
    TempDir dir;
    const std::string path = c.content ? dir.write("f", c.content) : dir.path() + "/missing";
    EXPECT_EQ(VLIBCFileCheckKeyValue(path.c_str(), c.key, c.expected, c.defaultResult), c.result);
}

// A 512-byte value compared with "y"; the expected result is 0 even though the default is 1.
const std::string kLongValue = "long=" + std::string(512, 'y') + "\n";

// The rows show that a missing file gives 0 whatever the default, that an absent or empty key
// returns the default itself, and that a match needs equal text with case ignored.
INSTANTIATE_TEST_SUITE_P(Cases, FileCheckKeyValue,
                         ::testing::Values(CheckCase{"MissingFileIgnoresDefault", nullptr, "k", "yes", 1, 0},
                                           CheckCase{"AbsentKeyGivesDefault", "a=1\n", "k", "yes", 1, 1},
                                           CheckCase{"AbsentKeyGivesAnyDefault", "a=1\n", "k", "yes", 7, 7},
                                           CheckCase{"NoValueGivesDefault", "k=\n", "k", "yes", 1, 1},
                                           CheckCase{"EqualIgnoringCase", "k=\"YeS\"\n", "k", "yes", 0, 1},
                                           CheckCase{"Differs", "k=no\n", "k", "yes", 1, 0},
                                           CheckCase{"PrefixDiffers", "k=yess\n", "k", "yes", 1, 0},
                                           CheckCase{"EmptyValueAgainstEmpty", "k=\"\"\n", "k", "", 0, 1},
                                           CheckCase{"ValueTooLongIsFailure", kLongValue.c_str(), "long", "y", 1, 0}),
                         CaseName());

TEST(FileCheckKeyValueParams, NullArguments)
{
    // Null arguments return 0 and set ERR_BAD_PARAMETER, so the result alone looks the same as a
    // mismatch.
    EXPECT_EQ(VLIBCFileCheckKeyValue(nullptr, "k", "v", 1), 0);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VLIBCFileCheckKeyValue("/nonexistent", nullptr, "v", 1), 0);
    EXPECT_EQ(VLIBCFileCheckKeyValue("/nonexistent", "k", nullptr, 1), 0);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
}

}  // namespace
