// What another user can leave at "/tmp/update.progress" before a run: the
// record is written into a regular file of one name only. A link, FIFO or
// directory is refused with a logged line, the run ends as it would anyway,
// and whatever the link aims at stays untouched. (A run that waited on the
// FIFO would be ended by the test harness's time limit.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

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
    bool blWritten;  // the record lands in the file at the path
};

const Case kCases[] = {
    {"LinkToAFileOfTheTest", Planted::Link, kOwned, false},
    {"DanglingLink", Planted::Link, kNotThere, false},
    {"Fifo", Planted::Fifo, "", false},
    {"Directory", Planted::Directory, "", false},
    // A regular file of one name is the progress file, whoever made it.
    {"FileOfAnotherUser", Planted::File, "P:100:      ", true},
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
    EXPECT_EQ(after.st_ino, before.st_ino) << "the entry at the path was replaced";

    bool blRefusalLogged = false;
    for (const auto &line : r.syslog) {
        if (line.text.find("Failed to open /tmp/update.progress for the record") == std::string::npos) continue;
        blRefusalLogged = true;
        EXPECT_EQ(line.priority, LOG_ERR);
    }
    if (c.blWritten) {
        EXPECT_EQ(r.progress, "A:-21:      ");
        EXPECT_FALSE(blRefusalLogged);
    } else {
        EXPECT_EQ(r.progress, "");
        EXPECT_TRUE(blRefusalLogged);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedProgress, ::testing::ValuesIn(kCases), CaseName());

}  // namespace
