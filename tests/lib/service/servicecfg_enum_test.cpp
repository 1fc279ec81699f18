/*
 * Tests how service configs in the default directory are listed. KAVOServiceEnum appends service
 * names to a list the caller passes in, and KAVOServiceCfgEnum returns full config paths. Each
 * test writes files through the ServiceStoreTest fixture and runs an enumeration. It then checks
 * the list, the log lines drained by TakeLogLines, and where each file ended up. Config files that
 * fail validation are moved into an "error" subfolder of the default directory. Other names,
 * directories and names too long for a path stay where they are.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kavo/service.h"
#include "service_test_env.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"

namespace {

using servicetest::HasLine;
using servicetest::kDefaultDir;
using servicetest::kValidDefault;
using servicetest::TakeLogLines;

// Copies every string of the list into a vector and sorts it, so the comparisons do not depend on
// the order the directory was read in.
std::vector<std::string> SortedEntries(const VLIBSZLIST *pList)
{
    std::vector<std::string> entries;
    for (int i = 0; i < pList->nItem; ++i) entries.emplace_back(VLIBCSzListGet(pList, i));
    std::sort(entries.begin(), entries.end());
    return entries;
}

class ServiceEnumTest : public servicetest::ServiceStoreTest {};

TEST_F(ServiceEnumTest, ValidServicesListedInvalidOnesMovedAside)
{
    const std::string invalid = R"({"auto_start": true, "init_job_map": {"upstart": ["j"]}})";
    WriteLayer(DefaultPath("x"), kValidDefault);
    WriteLayer(DefaultPath("web.server"), kValidDefault);
    WriteLayer(DefaultPath("y"), invalid);
    // Neither this text file, the ".cfg.bak" copy holding invalid JSON, nor the directory named
    // "dir.cfg" shows up in the list, and the first two are still in place afterwards.
    WriteLayer(kDefaultDir + "/notes.txt", "not a service");
    WriteLayer(kDefaultDir + "/x.cfg.bak", invalid);
    std::filesystem::create_directories(kDefaultDir + "/dir.cfg");

    // The list already holds "earlier", and the expected result keeps it: the enumeration appends
    // to the list instead of clearing it.
    vlibc::UniqueSzList list(VLIBCSzListAlloc(512));
    ASSERT_EQ(VLIBCSzListPush(list.addr(), "earlier"), 0);
    ASSERT_EQ(KAVOServiceEnum(list.addr()), 0);
    EXPECT_EQ(SortedEntries(list.get()), (std::vector<std::string>{"earlier", "web.server", "x"}));

    const auto lines = TakeLogLines();
    EXPECT_TRUE(HasLine(lines, "[auto_start] json type is not correct"));
    // y.cfg failed validation, so it was moved into error/ with its content unchanged, while the
    // valid x.cfg stays.
    EXPECT_FALSE(fileExists(DefaultPath("y")));
    EXPECT_EQ(readFile(kDefaultDir + "/error/y.cfg"), invalid);
    EXPECT_TRUE(fileExists(kDefaultDir + "/notes.txt"));
    EXPECT_TRUE(fileExists(kDefaultDir + "/x.cfg.bak"));
    EXPECT_TRUE(fileExists(DefaultPath("x")));

    // A later invalid file joins the first; the error folder exists already, which is logged.
    WriteLayer(DefaultPath("z"), R"({"auto_start": "yes", "init_job_map": {"upstart": []}})");
    vlibc::UniqueSzList paths(VLIBCSzListAlloc(512));
    ASSERT_EQ(KAVOServiceCfgEnum(paths.addr()), 0);
    // Each path is the default directory plus the name and ".cfg", e.g. "x" gives
    // "/usr/kavo/etc/kavoservice.d/x.cfg".
    EXPECT_EQ(SortedEntries(paths.get()), (std::vector<std::string>{"/usr/kavo/etc/kavoservice.d/web.server.cfg",
                                                                    "/usr/kavo/etc/kavoservice.d/x.cfg"}));
    const auto again = TakeLogLines();
    EXPECT_TRUE(HasLine(again, "[upstart] json array is empty"));
    EXPECT_TRUE(HasLine(again, "Failed to mkdir [/usr/kavo/etc/kavoservice.d/error] errno=17/File exists"));
    // The failed mkdir does not stop the move: z.cfg still lands in error/ next to the y.cfg moved
    // by the first run.
    EXPECT_TRUE(fileExists(kDefaultDir + "/error/z.cfg"));
    EXPECT_TRUE(fileExists(kDefaultDir + "/error/y.cfg"));
}

// Plain text, an empty file and 3000 levels of nested arrays all fail to parse, so none is listed
// and each is moved to error/.
TEST_F(ServiceEnumTest, NotJsonAndEmptyFilesAreMoved)
{
    WriteLayer(DefaultPath("text"), "auto_start=yes\n");
    WriteLayer(DefaultPath("empty"), "");
    WriteLayer(DefaultPath("nested"), std::string(3000, '[') + std::string(3000, ']'));
    vlibc::UniqueSzList list(VLIBCSzListAlloc(512));
    ASSERT_EQ(KAVOServiceEnum(list.addr()), 0);
    EXPECT_EQ(list.get()->nItem, 0);
    for (const char *name : {"text", "empty", "nested"}) {
        EXPECT_TRUE(fileExists(kDefaultDir + "/error/" + name + ".cfg")) << name;
    }
}

// The enumeration still returns 0 when a move fails. The failure is logged with errno 20, and the
// invalid file stays where it was.
TEST_F(ServiceEnumTest, FailedMoveIsLoggedAndTheFileStays)
{
    WriteLayer(DefaultPath("y"), R"({"init_job_map": {"upstart": ["j"]}})");
    // Something that is not a directory holds the error folder's place.
    WriteLayer(kDefaultDir + "/error", "");
    vlibc::UniqueSzList list(VLIBCSzListAlloc(512));
    ASSERT_EQ(KAVOServiceEnum(list.addr()), 0);
    EXPECT_EQ(list.get()->nItem, 0);
    const auto lines = TakeLogLines();
    EXPECT_TRUE(HasLine(lines, "required key [auto_start] not exist"));
    EXPECT_TRUE(HasLine(lines,
                        "Failed to move file [/usr/kavo/etc/kavoservice.d/y.cfg] to "
                        "[/usr/kavo/etc/kavoservice.d/error/y.cfg] errno=20/"));
    EXPECT_TRUE(fileExists(DefaultPath("y")));
}

TEST_F(ServiceEnumTest, NameTooLongForThePathIsLeftAlone)
{
    // 28 characters of directory and "/" leave 226 for a name in a 254-character path.
    const std::string fits(222, 'f');
    // One character longer gives 227, which does not fit, so the file is neither listed nor
    // validated.
    const std::string tooLong(223, 'l');
    WriteLayer(DefaultPath(fits), kValidDefault);
    WriteLayer(DefaultPath(tooLong), kValidDefault);
    // This file holds invalid JSON. It stays in place, which shows the too-long path was not cut
    // down to this shorter name and then validated.
    const std::string cut = kDefaultDir + "/" + tooLong + ".cf";  // what a cut path would name
    WriteLayer(cut, "not json");

    vlibc::UniqueSzList list(VLIBCSzListAlloc(512));
    ASSERT_EQ(KAVOServiceEnum(list.addr()), 0);
    EXPECT_EQ(SortedEntries(list.get()), (std::vector<std::string>{fits}));
    EXPECT_TRUE(fileExists(DefaultPath(tooLong)));
    EXPECT_TRUE(fileExists(cut));
    // No error folder was created, so nothing was moved during this run.
    EXPECT_FALSE(std::filesystem::exists(kDefaultDir + "/error"));
}

TEST_F(ServiceEnumTest, Failures)
{
    // A null list pointer is refused with ERR_BAD_PARAMETER, and so is a pointer to a null list.
    EXPECT_EQ(KAVOServiceEnum(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    PVLIBSZLIST pNull = nullptr;
    EXPECT_EQ(KAVOServiceCfgEnum(&pNull), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);

    // Without the default directory the enumeration cannot open it and fails with ERR_OPEN.
    std::filesystem::remove_all(kDefaultDir);
    vlibc::UniqueSzList list(VLIBCSzListAlloc(512));
    EXPECT_EQ(KAVOServiceEnum(list.addr()), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_OPEN);
}

}  // namespace
