/*
 * Tests file helpers on a fixture tree: regular-file existence, checks for absolute directories,
 * touching, and enumerating a directory into a growable string list. Before a call, MarkErrorState
 * sets a recognisable error code, so a test can tell whether the call left the library's error
 * record alone or set a specific code. Names reads list items from a given index and sorts them,
 * so checks do not depend on the order entries come back in.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/raii.h"
#include "vlibc/text.h"

namespace {

// A directory with two files, a subdirectory, a link to a file, a link to the
// subdirectory and a dangling link.
class FileTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Its path is kept because links point at it and the tests reuse it as a non-directory.
        file = dir.write("a.conf", "x");
        dir.write("b.txt", "y");
        sub = dir.path() + "/sub";
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        ASSERT_EQ(symlink(file.c_str(), (dir.path() + "/link.conf").c_str()), 0);
        ASSERT_EQ(symlink(sub.c_str(), (dir.path() + "/linkdir").c_str()), 0);
        // The link points at a name that is never created, so it stays dangling.
        ASSERT_EQ(symlink((dir.path() + "/missing").c_str(), (dir.path() + "/dangling").c_str()), 0);
    }

    // A recognisable earlier failure, to see whether a call touched the state.
    static void MarkErrorState() { VLIBCErrSet(0x7700, "marker", 1); }

    TempDir dir;
    std::string file;
    std::string sub;
};

TEST_F(FileTree, ExistAnswersOnlyForRegularFilesFollowingLinks)
{
    struct Case {
        std::string path;
        int expected;
    };
    const Case cases[] = {
        {file, 1},
        {dir.path() + "/link.conf", 1},
        {sub, 0},
        {dir.path() + "/dangling", 0},
        {dir.path() + "/missing", 0},
        {"/dev/null", 0},
    };
    // Only a regular file, directly or through a link, gives 1; a directory, dangling link,
    // missing path or device gives 0.
    for (const Case &c : cases) EXPECT_EQ(VLIBCFileExist(c.path.c_str()), c.expected) << c.path;
    MarkErrorState();
    EXPECT_EQ(VLIBCFileExist(nullptr), 0);
    // A null path answers 0 without touching the error record.
    EXPECT_EQ(VLIBCErrGet(), 0x7700);
}

TEST_F(FileTree, CheckDirAnswersForAbsoluteDirectories)
{
    struct Case {
        std::string path;
        int expected;
        int code;  // error code afterwards; 0x7700 means untouched
    };
    const Case cases[] = {
        {sub, 1, 0x7700},
        {dir.path() + "/linkdir", 1, 0x7700},
        {"/tmp", 1, 0x7700},
        {file, 0, 0x7700},
        {dir.path() + "/missing", 0, 0x7700},
        {"/", 0, ERR_BAD_PARAMETER},
        {"", 0, ERR_BAD_PARAMETER},
        {"tmp", 0, ERR_BAD_PARAMETER},
        {"./sub", 0, ERR_BAD_PARAMETER},
        {file + "/below", 0, ERR_STAT},  // a file used as a directory: not a missing path
    };
    for (const Case &c : cases) {
        MarkErrorState();
        EXPECT_EQ(VLIBCFileCheckDir(c.path.c_str()), c.expected) << c.path;
        EXPECT_EQ(VLIBCErrGet(), c.code) << c.path;
    }
    MarkErrorState();
    EXPECT_EQ(VLIBCFileCheckDir(nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
}

TEST_F(FileTree, TouchLeavesAnExistingFileAlone)
{
    // An old modification time, 1000000 seconds, makes any update by the touch visible.
    const timespec old[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    EXPECT_EQ(VLIBCFileTouch(file.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000);
    EXPECT_EQ(readFile(file), "x");
}

TEST_F(FileTree, TouchCreatesAnEmptyRegularFile)
{
    const std::string fresh = dir.path() + "/fresh";
    EXPECT_EQ(VLIBCFileTouch(fresh.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(FileTree, TouchFailsWhereNoRegularFileCanBe)
{
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The dangling link leads to "missing": touching never creates a file through it.
    const std::string paths[] = {dir.path() + "/missing-dir/file", sub, fifo, dir.path() + "/dangling"};
    for (const std::string &path : paths) {
        MarkErrorState();
        EXPECT_EQ(VLIBCFileTouch(path.c_str()), -1) << path;
        // These failures return -1 but leave the error record unset; only a null path sets
        // ERR_BAD_PARAMETER.
        EXPECT_EQ(VLIBCErrGet(), 0x7700) << path;
    }
    // Touching through the dangling link must not create its target.
    EXPECT_FALSE(fileExists(dir.path() + "/missing"));
    EXPECT_EQ(VLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
}

std::vector<std::string> Names(const VLIBSZLIST *pList, int first = 0)
{
    std::vector<std::string> names;
    // Starting at first skips items that the list held before the call.
    for (int i = first; i < pList->nItem; ++i) names.emplace_back(VLIBCSzListGet(pList, i));
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(FileTree, EnumDirListsTheKindsAsked)
{
    using Names_ = std::vector<std::string>;
    struct Case {
        const char *name;
        const char *pattern;
        int options;
        Names_ expected;
    };
    // Links are classed by their targets, so link.conf is a file and linkdir a directory, while
    // the dangling link appears in no case. With no match flag, as in the NOCASE case, the pattern
    // may occur anywhere in the name; "UB" matches only "sub".
    const Case cases[] = {
        {"files", nullptr, VLIBC_ENUM_FILE, {"a.conf", "b.txt", "link.conf"}},
        {"dirs", nullptr, VLIBC_ENUM_DIR, {"linkdir", "sub"}},
        {"no kind means both", nullptr, 0, {"a.conf", "b.txt", "link.conf", "linkdir", "sub"}},
        {"suffix", ".conf", VLIBC_ENUM_FILE | VLIBC_MATCH_SUFFIX, {"a.conf", "link.conf"}},
        {"prefix, any kind", "li", VLIBC_MATCH_PREFIX, {"link.conf", "linkdir"}},
        {"contains, ignoring case", "UB", VLIBC_MATCH_NOCASE, {"sub"}},
    };
    for (const Case &c : cases) {
        vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
        ASSERT_TRUE(list);
        // The return value is the number of items now in the list.
        const int n = VLIBCFileEnumDir(dir.path().c_str(), c.pattern, list.addr(), c.options);
        EXPECT_EQ(n, static_cast<int>(c.expected.size())) << c.name;
        EXPECT_EQ(Names(list.get()), c.expected) << c.name;
    }
}

TEST_F(FileTree, EnumDirAppendsToWhatTheListHeld)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    for (const char *szName : {"x", "y", "z"}) ASSERT_GE(VLIBCSzListPush(list.addr(), szName), 0);
    // Three held items plus two directories gives 5: new names are appended and the old ones stay
    // first.
    EXPECT_EQ(VLIBCFileEnumDir(dir.path().c_str(), nullptr, list.addr(), VLIBC_ENUM_DIR), 5);
    EXPECT_STREQ(VLIBCSzListGet(list.get(), 0), "x");
    EXPECT_EQ(Names(list.get(), 3), (std::vector<std::string>{"linkdir", "sub"}));
}

TEST_F(FileTree, EnumDirKeepsEveryNameWhenTheListGrows)
{
    TempDir many;
    std::vector<std::string> expected;
    // 200 long names force the list, allocated with size 0, to grow many times; every name must
    // survive each reallocation.
    for (int i = 0; i < 200; ++i) {
        expected.push_back("entry-with-a-longish-name-" + std::to_string(i));
        many.write(expected.back(), "");
    }
    std::sort(expected.begin(), expected.end());
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    EXPECT_EQ(VLIBCFileEnumDir(many.path().c_str(), nullptr, list.addr(), 0), 200);
    EXPECT_EQ(Names(list.get()), expected);
}

TEST_F(FileTree, EnumDirRefusesBadInput)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    PVLIBSZLIST pNull = nullptr;
    struct Case {
        const char *name;
        const char *dir;
        PVLIBSZLIST *ppList;
        int options;
        int code;
    };
    // The "null list" case passes a valid address that holds a null list.
    const Case cases[] = {
        {"null directory", nullptr, list.addr(), 0, ERR_BAD_PARAMETER},
        {"null list address", dir.path().c_str(), nullptr, 0, ERR_BAD_PARAMETER},
        {"null list", dir.path().c_str(), &pNull, 0, ERR_BAD_PARAMETER},
        {"negative options", dir.path().c_str(), list.addr(), -1, ERR_BAD_PARAMETER},
        {"missing directory", "/nonexistent-dir", list.addr(), 0, ERR_OPEN},
        {"a file", file.c_str(), list.addr(), 0, ERR_OPEN},
    };
    for (const Case &c : cases) {
        MarkErrorState();
        EXPECT_EQ(VLIBCFileEnumDir(c.dir, nullptr, c.ppList, c.options), -1) << c.name;
        EXPECT_EQ(VLIBCErrGet(), c.code) << c.name;
    }
    // No failing call may add anything to the list.
    EXPECT_EQ(list.get()->nItem, 0);
}

}  // namespace
