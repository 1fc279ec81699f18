/*
 * Exercises the writers that rewrite a whole key-value file: setting a key, removing a key and
 * replacing substrings. Each test writes a file into a TempDir, calls one library function, then
 * compares the file's bytes, its stat attributes and the directory listing with expected values.
 * Failure cases run the call in a child process through RunInChild, with a setup such as a
 * file-size limit or a change of user, and check the result and error code the child reports.
 * Entries lets a test prove that a rewrite left no temporary file beside its target.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>

#include "child_run.h"
#include "support/case_name.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"
#include "vlibc/raii.h"

namespace {

namespace fs = std::filesystem;

// Format for cases that quote the value; cases passing nullptr get the plain form instead, as
// AppendToEmptyFile shows with "b=2\n".
constexpr const char *kQuoted = "%s=\"%s\"\n";

// Collects the bare file names of one directory level into a sorted set, so a whole directory can
// be compared with one expected set and any leftover temporary name fails the comparison.
std::set<std::string> Entries(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// One setter case: the file's bytes before, the key, value and format handed to the writer (format
// may be nullptr), and the exact bytes expected afterwards.
struct SetCase {
    const char *name;
    const char *before;
    const char *key;
    const char *value;
    const char *format;
    const char *after;
};

// Cases print by name (their raw bytes include padding).
void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }

class FileSetKeyValue : public ::testing::TestWithParam<SetCase> {};

// The writer for fixed names in shared directories differs only in how it
// opens the file: on a regular file both give the same result.
using SetWriter = int (*)(const char *, const char *, const char *, const char *);
// Every SetCase and the creation test run once per entry here, so the two writers are held to
// identical output on regular files.
const std::pair<const char *, SetWriter> kSetWriters[] = {{"SetKeyValue", VLIBCFileSetKeyValue},
                                                          {"SetKeyValueFixed", VLIBCFileSetKeyValueFixed}};

TEST_P(FileSetKeyValue, RewritesLines)
{
    const SetCase &c = GetParam();
    for (const auto &[name, set] : kSetWriters) {
        SCOPED_TRACE(name);
        // A fresh directory per writer, so the second writer starts from the case's own content
        // and not from the first writer's result.
        TempDir dir;
        const std::string path = dir.write("f.conf", c.before);
        // The expected return is 1 whether a line was replaced, a line appended or the file
        // created.
        EXPECT_EQ(set(path.c_str(), c.key, c.value, c.format), 1);
        EXPECT_EQ(readFile(path), c.after);
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"f.conf"}) << "no temporary file left";
    }
}

// ThreeLinesBecomeOneAtTheFirst: "  k = 1", "k=2" and "\tk=4" all match key k; the first keeps its
// text before the '=' and takes the rest from the format, giving "  k =\"9\"", while the later two
// are dropped. Comments (#k, ;k), CRLF endings and spacing on other lines stay byte for byte, a
// bare "k" line counts as the key, a last line without newline gains one, and the value is
// inserted as given, with no escaping of quotes or % signs.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileSetKeyValue,
    ::testing::Values(SetCase{"ReplaceKeepsOtherLinesByteForByte", "# c\n\na=1\r\nk=old\n;k=x\n  b = 2 \n", "k", "new",
                              nullptr, "# c\n\na=1\r\nk=new\n;k=x\n  b = 2 \n"},
                      SetCase{"ThreeLinesBecomeOneAtTheFirst", "x=0\n  k = 1\nk=2\ny=3\n\tk=4\n", "k", "9", kQuoted,
                              "x=0\n  k =\"9\"\ny=3\n"},
                      SetCase{"AppendAfterLastLineWithoutNewline", "a=1", "b", "2", nullptr, "a=1\nb=2\n"},
                      SetCase{"AppendAfterNewline", "a=1\n", "b", "2", kQuoted, "a=1\nb=\"2\"\n"},
                      SetCase{"AppendToEmptyFile", "", "b", "2", nullptr, "b=2\n"},
                      SetCase{"CommentIsNotTheKey", "#k=1\n", "k", "2", nullptr, "#k=1\nk=2\n"},
                      SetCase{"LineWithoutEqualsGetsValue", "k\nz=1\n", "k", "v", nullptr, "k=v\nz=1\n"},
                      SetCase{"LastLineMatchWithoutNewline", "a=1\nk=1", "k", "2", nullptr, "a=1\nk=2\n"},
                      SetCase{"ValueWrittenAsGiven", "k=1\n", "k", "a \"b\" %s", kQuoted, "k=\"a \"b\" %s\"\n"}),
    CaseName());

// A missing file is created holding only the formatted line; reading it back strips the quotes,
// and the test expects Get to report 4 for the three-character value "v w".
TEST(FileSetKeyValueCreate, MissingFileGetsOneLine)
{
    for (const auto &[name, set] : kSetWriters) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string path = dir.path() + "/new.conf";
        EXPECT_EQ(set(path.c_str(), "k", "v w", kQuoted), 1);
        EXPECT_EQ(readFile(path), "k=\"v w\"\n");
        char value[8];
        EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", value, sizeof(value), 0), 4);
        EXPECT_STREQ(value, "v w");
    }
}

// In the child the file-size limit of 16 bytes cannot hold a line with a 4096-byte value, so the
// write fails with ERR_WRITE; the file the call began creating must not remain at the path. The
// limit applies to the child only.
TEST(FileSetKeyValueCreate, FailedWriteLeavesNoFile)
{
    TempDir dir;
    const std::string path = dir.path() + "/new.conf";
    const std::string value(4096, 'v');
    const auto r = RunInChild(FileSizeLimit(16),
                              [&] { return VLIBCFileSetKeyValue(path.c_str(), "k", value.c_str(), nullptr); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, -1);
    EXPECT_EQ(r->code, ERR_WRITE);
    EXPECT_FALSE(fileExists(path));
}

// Three different writers run in turn on one file, and each is expected to replace it with a new
// inode by rename. Owner 1234:2345 and mode 06751, set-id bits included, must survive all three,
// so the test needs the privilege to chown.
TEST(FileRewriteAttributes, OwnerGroupAndModeKept)
{
    TempDir dir;
    const std::string path = dir.write("f", "k=1\nz=2\n");
    ASSERT_EQ(chown(path.c_str(), 1234, 2345), 0);
    ASSERT_EQ(chmod(path.c_str(), 06751), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // Held open, the original's inode number cannot be given to a later file.
    const vlibc::UniqueFd original(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(original);

    // Content trace: "k=1\nz=2\n" becomes "k=2\nz=2\n", then "k=2\n" after removing z, then
    // "key=2\n" after replacing "k".
    EXPECT_EQ(VLIBCFileSetKeyValue(path.c_str(), "k", "2", nullptr), 1);
    EXPECT_EQ(VLIBCFileRemoveKey(path.c_str(), "z"), 1);
    EXPECT_EQ(VLIBCFileReplaceSubStr(path.c_str(), "k", "key"), 1);

    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(readFile(path), "key=2\n");
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a rename";
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 2345u);
    EXPECT_EQ(after.st_mode & 07777, 06751u);
}

// The writer for fixed names in shared directories leaves the file the
// caller's own: another user's file (in a directory open to all, as "/tmp")
// is replaced by one of the caller's with mode 0644, set-id bits and the
// other user's write permission gone; the caller's own file keeps its group
// and mode.
TEST(FileRewriteAttributes, FixedNameBecomesTheCallersOwn)
{
    TempDir dir;
    // Sticky and writable by all: the setting of a shared directory, in which the fixed-name
    // writer changes how it treats the file.
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    // uidAfter 0 is the expected owner after the rewrite, namely the caller; this test therefore
    // expects to run as uid 0, which the chown calls also need.
    const struct {
        const char *name;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        uid_t uidAfter;
        gid_t gidAfter;
        mode_t modeAfter;
    } cases[] = {
        {"AnotherUsersOpenToAll", 65534, 65534, 0666, 0, 0, 0644},
        {"AnotherUsersPrivateSetId", 1234, 2345, 06700, 0, 0, 0644},
        {"CallersOwn", 0, 2345, 0640, 0, 2345, 0640},
    };
    // All cases share one directory; each writes its own file, named after the case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(c.name, "k=1\nz=2\n");
        ASSERT_EQ(chown(path.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);

        // The content check shows that the rewrite changed only the k line even when ownership and
        // mode were reset.
        EXPECT_EQ(VLIBCFileSetKeyValueFixed(path.c_str(), "k", "2", nullptr), 1);
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(readFile(path), "k=2\nz=2\n");
        EXPECT_EQ(after.st_uid, c.uidAfter);
        EXPECT_EQ(after.st_gid, c.gidAfter);
        EXPECT_EQ(after.st_mode & 07777, c.modeAfter);
    }
}

// Each writer on a file the caller may not give back to its owner, and on a
// file system that refuses the write: each fails, leaving the file as it was.
TEST(FileRewriteFailure, FileUnchangedAndNoTemporaryLeft)
{
    TempDir dir;
    // The directory is open to all, so the child running as another user can still create files
    // there; any failure then comes from giving the file back to its owner or from the write
    // itself.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    // The 8192-byte line pushes the file past the 4096-byte limit of the WriteFails condition; the
    // "# k" line gives Replace a second match.
    const std::string content = "k=1\n# k\nz=" + std::string(8192, 'z') + "\n";
    const std::string path = dir.write("f", content);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);

    struct Writer {
        const char *name;
        std::function<int()> call;
    };
    const Writer writers[] = {
        {"Set", [&] { return VLIBCFileSetKeyValue(path.c_str(), "k", "2", nullptr); }},
        {"Remove", [&] { return VLIBCFileRemoveKey(path.c_str(), "k"); }},
        {"Replace", [&] { return VLIBCFileReplaceSubStr(path.c_str(), "k", "q"); }},
    };
    const struct {
        const char *name;
        ChildSetup setup;
    } conditions[] = {{"CannotChown", BecomeNobody}, {"WriteFails", FileSizeLimit(4096)}};

    for (const auto &condition : conditions) {
        for (const Writer &writer : writers) {
            SCOPED_TRACE(std::string(condition.name) + " " + writer.name);
            // Each writer runs in its own child, so a user change or size limit never reaches the
            // test process or the next run.
            const auto r = RunInChild(condition.setup, writer.call);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->result, -1);
            EXPECT_EQ(r->code, ERR_WRITE);
            // After every failure the file keeps its exact bytes and the directory holds only "f",
            // so any temporary file was removed.
            EXPECT_EQ(readFile(path), content);
            EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"f"});
        }
    }
}

// The file is 0600 and the child runs as another user, so opening it for reading fails: Set and
// Replace report ERR_OPEN, while Remove returns -1 without setting any error.
TEST(FileRewriteFailure, UnreadableFileByWriter)
{
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir.write("f", "k=1\n");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const auto set = RunInChild(BecomeNobody, [&] { return VLIBCFileSetKeyValue(path.c_str(), "k", "2", nullptr); });
    const auto replace = RunInChild(BecomeNobody, [&] { return VLIBCFileReplaceSubStr(path.c_str(), "k", "q"); });
    const auto remove = RunInChild(BecomeNobody, [&] {
        // The marker is set inside the child before the call, so the code the child reports shows
        // whether RemoveKey changed the error state.
        VLIBCErrSet(0x1100, "marker", 7);
        return VLIBCFileRemoveKey(path.c_str(), "k");
    });
    ASSERT_TRUE(set && replace && remove);
    EXPECT_EQ(set->result, -1);
    EXPECT_EQ(set->code, ERR_OPEN);
    EXPECT_EQ(replace->result, -1);
    EXPECT_EQ(replace->code, ERR_OPEN);
    EXPECT_EQ(remove->result, -1);
    EXPECT_EQ(remove->code, 0x1100) << "removing from an unopenable file leaves the error state";
    EXPECT_EQ(readFile(path), "k=1\n");
}

// Each call must return -1 with the listed code: null arguments and an empty search text give
// ERR_BAD_PARAMETER, a directory or a path under a missing directory give ERR_OPEN. Afterwards "f"
// is unchanged and the directory holds nothing else.
TEST(FileRewriteParams, BadArgumentsAndPaths)
{
    TempDir dir;
    const std::string path = dir.write("f", "k=1\n");
    const std::string missingDir = dir.path() + "/no/f";
    const struct {
        const char *name;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"SetNullPath", [&] { return VLIBCFileSetKeyValue(nullptr, "k", "v", nullptr); }, ERR_BAD_PARAMETER},
        {"SetNullKey", [&] { return VLIBCFileSetKeyValue(path.c_str(), nullptr, "v", nullptr); }, ERR_BAD_PARAMETER},
        {"SetNullValue", [&] { return VLIBCFileSetKeyValue(path.c_str(), "k", nullptr, nullptr); }, ERR_BAD_PARAMETER},
        {"SetDirectory", [&] { return VLIBCFileSetKeyValue(dir.path().c_str(), "k", "v", nullptr); }, ERR_OPEN},
        {"SetInMissingDirectory", [&] { return VLIBCFileSetKeyValue(missingDir.c_str(), "k", "v", nullptr); },
         ERR_OPEN},
        {"RemoveNullPath", [&] { return VLIBCFileRemoveKey(nullptr, "k"); }, ERR_BAD_PARAMETER},
        {"RemoveNullKey", [&] { return VLIBCFileRemoveKey(path.c_str(), nullptr); }, ERR_BAD_PARAMETER},
        {"RemoveDirectory", [&] { return VLIBCFileRemoveKey(dir.path().c_str(), "k"); }, ERR_OPEN},
        {"ReplaceNullPath", [&] { return VLIBCFileReplaceSubStr(nullptr, "a", "b"); }, ERR_BAD_PARAMETER},
        {"ReplaceNullOld", [&] { return VLIBCFileReplaceSubStr(path.c_str(), nullptr, "b"); }, ERR_BAD_PARAMETER},
        {"ReplaceNullNew", [&] { return VLIBCFileReplaceSubStr(path.c_str(), "a", nullptr); }, ERR_BAD_PARAMETER},
        {"ReplaceEmptyOld", [&] { return VLIBCFileReplaceSubStr(path.c_str(), "", "b"); }, ERR_BAD_PARAMETER},
        {"ReplaceMissing", [&] { return VLIBCFileReplaceSubStr(missingDir.c_str(), "a", "b"); }, ERR_OPEN},
        {"ReplaceDirectory", [&] { return VLIBCFileReplaceSubStr(dir.path().c_str(), "a", "b"); }, ERR_OPEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
    EXPECT_EQ(readFile(path), "k=1\n");
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"f"});
}

// removed is the number of lines the call is expected to delete and return.
struct RemoveCase {
    const char *name;
    const char *before;
    const char *key;
    int removed;
    const char *after;
};

void PrintTo(const RemoveCase &c, std::ostream *os) { *os << c.name; }

class FileRemoveKey : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(FileRemoveKey, DropsEveryLineOfTheKey)
{
    const RemoveCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.write("f", c.before);
    EXPECT_EQ(VLIBCFileRemoveKey(path.c_str(), c.key), c.removed);
    EXPECT_EQ(readFile(path), c.after);
}

// AllLinesOfTheKey: "k=1", " k = 3", the bare "k" and the final "k=5" without newline all match,
// giving 4; "#k=4" is a comment and stays. OthersKeptByteForByte keeps the CRLF, the empty line,
// ";x" and the final "b" with no newline added.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileRemoveKey,
    ::testing::Values(RemoveCase{"AllLinesOfTheKey", "k=1\na=2\n k = 3\n#k=4\nk\nk=5", "k", 4, "a=2\n#k=4\n"},
                      RemoveCase{"OthersKeptByteForByte", "a=1\r\n\n;x\nk=1\nb", "k", 1, "a=1\r\n\n;x\nb"}),
    CaseName());

// With no matching key or substring, Remove and Replace return 0 with ERR_NOT_FOUND and leave the
// file untouched: the same inode and the old mtime of 1000000000 seconds, set beforehand so that a
// rewrite would show.
TEST(FileRemoveKeyAbsent, LeavesFileUntouched)
{
    TempDir dir;
    const std::string path = dir.write("f", "a=1\n#k=1\n");
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    // "#k=1" is a comment, so key k is absent.
    EXPECT_EQ(VLIBCFileRemoveKey(path.c_str(), "k"), 0);
    EXPECT_EQ(VLIBCErrGet(), ERR_NOT_FOUND);
    EXPECT_EQ(VLIBCFileReplaceSubStr(path.c_str(), "zz", "y"), 0);
    EXPECT_EQ(VLIBCErrGet(), ERR_NOT_FOUND);

    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"f"});
}

// count is the number of replacements the call is expected to return.
struct ReplaceCase {
    const char *name;
    const char *before;
    const char *oldText;
    const char *newText;
    int count;
    const char *after;
};

void PrintTo(const ReplaceCase &c, std::ostream *os) { *os << c.name; }

class FileReplaceSubStr : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(FileReplaceSubStr, ReplacesEveryOccurrenceOnce)
{
    const ReplaceCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.write("f", c.before);
    EXPECT_EQ(VLIBCFileReplaceSubStr(path.c_str(), c.oldText, c.newText), c.count);
    EXPECT_EQ(readFile(path), c.after);
}

// NoRescanOfInsertedText: in "aab", "ab" at offset 1 becomes "b", giving "ab", and scanning
// resumes after the inserted text, so the count is 1. GrowingReplacement turns 3 'a' into 6. "x\n"
// matches only the line that ends in x. "b\nc" spans two lines, so nothing matches and the file
// stays as it was. In "aaaa", "aa" matches twice without overlap.
INSTANTIATE_TEST_SUITE_P(Cases, FileReplaceSubStr,
                         ::testing::Values(ReplaceCase{"NoRescanOfInsertedText", "aab\n", "ab", "b", 1, "ab\n"},
                                           ReplaceCase{"GrowingReplacement", "aaa\n", "a", "aa", 3, "aaaaaa\n"},
                                           ReplaceCase{"CommentsToo", "#a=1\nb\n", "a", "z", 1, "#z=1\nb\n"},
                                           ReplaceCase{"EmptyNewDeletes", "abcb", "b", "", 2, "ac"},
                                           ReplaceCase{"NewlineMatchesOnlyAtLineEnd", "x\nxy\n", "x\n", "X", 1,
                                                       "Xxy\n"},
                                           ReplaceCase{"DoesNotCrossLines", "ab\ncd\nb", "b\nc", "-", 0, "ab\ncd\nb"},
                                           ReplaceCase{"NoOverlap", "aaaa", "aa", "b", 2, "bb"}),
                         CaseName());

// Each line of 300000 'x' holds 150000 pairs of "xx", giving 300000 replacements in all; the
// second line has no newline and gains none.
TEST(FileReplaceSubStrLines, LongLines)
{
    TempDir dir;
    const std::string line(300000, 'x');
    const std::string path = dir.write("f", line + "\n" + line);
    EXPECT_EQ(VLIBCFileReplaceSubStr(path.c_str(), "xx", "y"), 300000);
    const std::string half(150000, 'y');
    EXPECT_EQ(readFile(path), half + "\n" + half);
}

}  // namespace
