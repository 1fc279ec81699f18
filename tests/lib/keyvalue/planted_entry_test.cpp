// Key-value files where someone put a FIFO or a link instead: no operation
// waits on a FIFO nobody writes, and none creates or writes a file through a
// link. (A hang here ends the test program at the harness's time limit.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/case_name.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"

namespace {

enum class Entry { Fifo, DanglingLink, LinkToFile };

const char *EntryName(Entry e)
{
    switch (e) {
    case Entry::Fifo:
        return "Fifo";
    case Entry::DanglingLink:
        return "DanglingLink";
    case Entry::LinkToFile:
        return "LinkToFile";
    }
    return "?";
}

using Operation = std::function<int(const char *szPath)>;

struct Case {
    const char *name;
    Entry entry;
    Operation op;
    int result;
    int code;  // error state afterwards (0: not looked at)
};

int Get(const char *szPath)
{
    char value[16] = "";
    return VLIBCFileGetKeyValue(szPath, "k", value, sizeof(value), 0);
}
int Set(const char *szPath) { return VLIBCFileSetKeyValue(szPath, "k", "new", "%s=\"%s\"\n"); }
int SetFixed(const char *szPath) { return VLIBCFileSetKeyValueFixed(szPath, "k", "new", "%s=\"%s\"\n"); }
int Remove(const char *szPath) { return VLIBCFileRemoveKey(szPath, "k"); }
int Replace(const char *szPath) { return VLIBCFileReplaceSubStr(szPath, "k", "q"); }
int Check(const char *szPath) { return VLIBCFileCheckKeyValue(szPath, "k", "v", 1); }

const Case kCases[] = {
    {"GetFifo", Entry::Fifo, Get, -1, ERR_OPEN},
    {"SetFifo", Entry::Fifo, Set, -1, ERR_OPEN},
    {"RemoveFifo", Entry::Fifo, Remove, -1, ERR_OPEN},
    {"ReplaceFifo", Entry::Fifo, Replace, -1, ERR_OPEN},
    {"CheckFifo", Entry::Fifo, Check, 0, 0},
    // Creating the missing file would create the link's target.
    {"SetDanglingLink", Entry::DanglingLink, Set, -1, ERR_OPEN},
    {"GetDanglingLink", Entry::DanglingLink, Get, -1, ERR_OPEN},
    // A rewrite puts a new file in the link's place; the target stays as it was.
    {"SetLinkToFile", Entry::LinkToFile, Set, 1, 0},
    {"RemoveLinkToFile", Entry::LinkToFile, Remove, 1, 0},
    // At a fixed name in a shared directory the target is not even read:
    // it could be a file the link's owner may not read, copied into the open.
    {"SetFixedLinkToFile", Entry::LinkToFile, SetFixed, -1, ERR_OPEN},
    {"SetFixedDanglingLink", Entry::DanglingLink, SetFixed, -1, ERR_OPEN},
    {"SetFixedFifo", Entry::Fifo, SetFixed, -1, ERR_OPEN},
};

class SpecialEntry : public ::testing::TestWithParam<Case> {};

TEST_P(SpecialEntry, NeitherWaitsNorWritesThrough)
{
    const Case &c = GetParam();
    TempDir dir;
    const std::string path = dir.path() + "/file.conf";
    const std::string target = dir.path() + "/target.conf";
    switch (c.entry) {
    case Entry::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        break;
    case Entry::DanglingLink:
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        break;
    case Entry::LinkToFile:
        writeFile(target, "k=\"old\"\n");
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        break;
    }
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(c.op(path.c_str()), c.result) << EntryName(c.entry);
    if (c.code != 0) {
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }

    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    switch (c.entry) {
    case Entry::Fifo:
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        break;
    case Entry::DanglingLink:
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_FALSE(fileExists(target)) << "created through the link";
        break;
    case Entry::LinkToFile:
        if (c.result == 1) {
            EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced";
        } else {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        EXPECT_EQ(readFile(target), "k=\"old\"\n");
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpecialEntry, ::testing::ValuesIn(kCases), CaseName());

}  // namespace
