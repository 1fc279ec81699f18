// What another user can leave at "/tmp/update.progress" before a run: the
// record is written only into a file of root's. Their link, FIFO, directory
// or file is moved aside whole, the record goes into a new file of root's,
// and whatever the link aims at stays untouched. (A run that waited on the
// FIFO would be ended by the test harness's time limit.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "sandbox/sandbox.h"
#include "support/case_name.h"
#include "support/planted_path.h"

namespace {

constexpr const char kProgress[] = "/tmp/update.progress";
// Files of the test's own, outside /tmp, that planted links aim at.
constexpr const char kOwned[] = "/srv/owned.txt";
constexpr const char kNotThere[] = "/srv/made-through-a-link";
constexpr const char kPrecious[] = "precious\n";

struct Case {
    const char *name;
    Planted kind;
    const char *arg;
};

const Case kCases[] = {
    {"LinkToAFileOfTheTest", Planted::Link, kOwned},
    {"DanglingLink", Planted::Link, kNotThere},
    {"Fifo", Planted::Fifo, ""},
    {"Directory", Planted::Directory, ""},
    {"FullDirectory", Planted::FullDirectory, ""},
    // Their regular file is no progress file of root's either.
    {"FileOfAnotherUser", Planted::File, "P:100:      "},
};

class PlantedProgress : public ::testing::TestWithParam<Case> {};

TEST_P(PlantedProgress, IsNeverWrittenThrough)
{
    const Case &c = GetParam();
    sandbox::Sandbox box(sandbox::SampleAppliance(), sandbox::SamplePatch());
    box.writeFile(kOwned, sandbox::File(kPrecious));
    ASSERT_EQ(box.plantAs(c.kind, kProgress, c.arg), 0);
    struct stat before;
    ASSERT_EQ(lstat(box.hostPath(kProgress).c_str(), &before), 0);

    // An option error writes "A:-21" and ends with 255.
    const sandbox::RunResult r = box.run({"-k", "middle"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(box.readFile(kOwned), kPrecious);
    EXPECT_FALSE(box.exists(kNotThere));
    struct stat after;
    ASSERT_EQ(lstat(box.hostPath(kProgress).c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "their entry is not the record";
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(r.progress, "A:-21:      ");

    // Theirs is kept whole beside the name.
    const std::string aside = MovedAsidePath(box.hostPath(kProgress));
    ASSERT_FALSE(aside.empty());
    struct stat moved;
    ASSERT_EQ(lstat(aside.c_str(), &moved), 0);
    EXPECT_EQ(moved.st_ino, before.st_ino);
    bool blMoveLogged = false;
    for (const auto &line : r.syslog) {
        blMoveLogged |= line.text.find("/tmp/update.progress belongs to uid 65534, moved aside to") !=
                        std::string::npos;
    }
    EXPECT_TRUE(blMoveLogged);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedProgress, ::testing::ValuesIn(kCases), CaseName());

}  // namespace
