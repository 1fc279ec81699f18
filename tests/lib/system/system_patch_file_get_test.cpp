/*
 * Tests KAVOSystemPatchFileGet, which fills a caller's table of fixed-size name slots with the
 * names of regular files in a directory and reports how many it stored through its last argument.
 * Each test builds a TempDir and calls the function with the table and its size in bytes. It then
 * checks the names after sorting them, or checks the negative code returned: -1 for bad arguments,
 * -5 for a missing directory and -7 for a full table.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kavo/system.h"
#include "support/temp_dir.h"

namespace {

// Reading order of a directory is not fixed, so the names are sorted before any comparison.
std::vector<std::string> Listed(char (*table)[KAVO_PATCH_NAME_SLOT], int count)
{
    // Each row becomes a std::string up to its first zero byte, and count must not be larger than
    // the number of rows.
    std::vector<std::string> names(table, table + count);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SystemPatchFileGet, ListsRegularFilesButPayloadAndManifest)
{
    TempDir dir;
    for (const char *name : {"zImage", "rd.gz", "VERSION", "hda1.tgz", "indexdb.txz", "kavohdpack_img.txz",
                             "checksum.kavo", "RedBoot.msys", "signed-manifest.kavo", "signed-manifest.kavo.sig"}) {
        dir.write(name, "x");
    }
    // A subdirectory and a symlink to a listed file must both stay out of the result, so only
    // VERSION, rd.gz and zImage remain.
    ASSERT_EQ(mkdir((dir.path() + "/packages").c_str(), 0755), 0);
    ASSERT_EQ(symlink("zImage", (dir.path() + "/link").c_str()), 0);
    char table[32][KAVO_PATCH_NAME_SLOT];
    int count = -1;
    // The third argument is the table's size in bytes, not its number of rows.
    ASSERT_EQ(KAVOSystemPatchFileGet(dir.path().c_str(), table, sizeof(table), &count), 0);
    EXPECT_EQ(Listed(table, count), (std::vector<std::string>{"VERSION", "rd.gz", "zImage"}));
}

TEST(SystemPatchFileGet, A2048ByteTableHolds32Names)
{
    TempDir dir;
    for (int i = 0; i < 32; ++i) dir.write("file" + std::to_string(i), "x");
    char table[32][KAVO_PATCH_NAME_SLOT];
    int count = -1;
    // Thirty-two rows totalling 2048 bytes puts KAVO_PATCH_NAME_SLOT at 64, and this assertion
    // fails if the slot size changes.
    ASSERT_EQ(sizeof(table), 2048u);
    EXPECT_EQ(KAVOSystemPatchFileGet(dir.path().c_str(), table, sizeof(table), &count), 0);
    EXPECT_EQ(count, 32);

    dir.write("file32", "x");
    // A 33rd file does not fit, yet the 32 names already stored are kept.
    EXPECT_EQ(KAVOSystemPatchFileGet(dir.path().c_str(), table, sizeof(table), &count), -7);
    EXPECT_EQ(count, 32);  // the names stored so far stay
    for (const auto &name : Listed(table, count)) EXPECT_TRUE(name.starts_with("file")) << name;
}

TEST(SystemPatchFileGet, BadArgumentsAndMissingDirectory)
{
    TempDir dir;
    char table[2][KAVO_PATCH_NAME_SLOT];
    int count = 0;
    EXPECT_EQ(KAVOSystemPatchFileGet(nullptr, table, sizeof(table), &count), -1);
    EXPECT_EQ(KAVOSystemPatchFileGet(dir.path().c_str(), nullptr, sizeof(table), &count), -1);
    // A table of zero bytes is refused with the same -1 as the null pointers.
    EXPECT_EQ(KAVOSystemPatchFileGet(dir.path().c_str(), table, 0, &count), -1);
    EXPECT_EQ(KAVOSystemPatchFileGet(dir.path().c_str(), table, sizeof(table), nullptr), -1);
    // A missing directory gets its own code, -5, so it can be told apart from a bad argument.
    EXPECT_EQ(KAVOSystemPatchFileGet((dir.path() + "/none").c_str(), table, sizeof(table), &count), -5);
}

TEST(SystemPatchFileGet, ANameLongerThanASlotIsRefusedRatherThanCut)
{
    TempDir dir;
    // A 64-character name needs 65 bytes with its terminator, one more than the 64-byte slot
    // holds.
    dir.write(std::string(64, 'n'), "x");
    char table[4][KAVO_PATCH_NAME_SLOT];
    int count = 0;
    EXPECT_EQ(KAVOSystemPatchFileGet(dir.path().c_str(), table, sizeof(table), &count), -1);
}

}  // namespace
