// What another user can leave at "/tmp/update.progress" before a run: a
// link, FIFO, directory or a file of theirs (to forge records in). It is moved
// aside to a name that says whose it is, untouched, the record is written
// into a new file of root's, and whatever a link aims at stays as it was. A
// lock on root's file another user keeps for good cannot drop the run's final
// record. (A run that waited on the FIFO would be ended by the test harness's
// time limit.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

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
    {"FileOfAnotherUser", Planted::File, "R:0:      "},
};

class PlantedProgress : public ::testing::TestWithParam<Case> {};

TEST_P(PlantedProgress, IsMovedAsideAndNeverWrittenThrough)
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
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_uid, 0u) << "root's own file";
    EXPECT_EQ(after.st_mode & 0777, 0644u);
    EXPECT_EQ(r.progress, "A:-21:      ");

    // Theirs is kept whole beside the name.
    const std::string aside = MovedAsidePath(box.hostPath(kProgress));
    ASSERT_FALSE(aside.empty());
    struct stat moved;
    ASSERT_EQ(lstat(aside.c_str(), &moved), 0);
    EXPECT_EQ(moved.st_ino, before.st_ino) << "the entry itself, moved aside";
    EXPECT_EQ(moved.st_uid, before.st_uid);
    if (c.kind == Planted::File) {
        EXPECT_EQ(box.readFile("/tmp/" + aside.substr(aside.rfind('/') + 1)), c.arg) << "never written into";
    }

    size_t nMovedLines = 0;
    for (const auto &line : r.syslog) {
        if (line.text.find("/tmp/update.progress belongs to uid " + std::to_string(before.st_uid) +
                           ", moved aside to") == std::string::npos) {
            continue;
        }
        ++nMovedLines;
        EXPECT_EQ(line.priority, LOG_ERR);
    }
    EXPECT_EQ(nMovedLines, 1u);
}

// Another user keeps an exclusive lock on root's progress file (opened for
// reading) for good: the run's final record is written all the same, by
// replacing the file; the last run's "R:0" does not stay.
TEST(ProgressLockKeptForGood, TheFinalRecordIsNotDropped)
{
    sandbox::Sandbox box(sandbox::SampleAppliance(), sandbox::SamplePatch());
    box.writeFile(kProgress, sandbox::File("R:0:      "));
    chmod(box.hostPath(kProgress).c_str(), 0644);
    // The holder: a process of "nobody" inside, kept after the function returns.
    ASSERT_EQ(box.runFunction([] {
        int ready[2];
        if (pipe(ready) != 0) return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(kProgress, O_RDONLY);
            if (BecomeUser() != 0 || fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            (void)!write(ready[1], "1", 1);
            for (;;) pause();
        }
        char c = 0;
        const bool blHeld = read(ready[0], &c, 1) == 1;
        FILE *out = fopen("/tmp/holder.pid", "w");
        if (out == nullptr) return 1;
        fprintf(out, "%d", pid);
        fclose(out);
        return blHeld ? 0 : 1;
    }),
              0);
    const pid_t holder = std::stoi(box.readFile("/tmp/holder.pid"));

    const sandbox::RunResult r = box.run({"-k", "middle"});
    kill(holder, SIGKILL);
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.progress, "A:-21:      ");
    struct stat st;
    ASSERT_EQ(lstat(box.hostPath(kProgress).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    size_t nReplaced = 0;
    for (const auto &line : r.syslog) {
        nReplaced += line.text.find(
                         "/tmp/update.progress kept locked by another process: final record written by "
                         "replacing the file") != std::string::npos;
    }
    EXPECT_EQ(nReplaced, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedProgress, ::testing::ValuesIn(kCases), CaseName());

}  // namespace
