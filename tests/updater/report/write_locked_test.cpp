// The locked in-place writer behind the progress file.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include "common/updater_report.h"
#include "support/temp_dir.h"

namespace {

TEST(WriteLocked, CreatesTheFileWithExactlyTheText)
{
    TempDir dir;
    const std::string path = dir.path() + "/update.progress";
    // Returns 0 and writes the text with nothing added, not even a newline.
    ASSERT_EQ(UPDTFileWriteLocked(path.c_str(), "P:100:      "), 0);
    EXPECT_EQ(readFile(path), "P:100:      ");
}

TEST(WriteLocked, OverwritesTheStartWithoutTruncating)
{
    TempDir dir;
    const std::string path = dir.path() + "/update.progress";
    ASSERT_EQ(UPDTFileWriteLocked(path.c_str(), "P:100:      "), 0);
    ASSERT_EQ(UPDTFileWriteLocked(path.c_str(), "C:5:      "), 0);
    // The shorter record leaves two spaces of the longer one behind it.
    EXPECT_EQ(readFile(path), "C:5:        ");
}

TEST(WriteLocked, UncreatablePathIsMinusOne)
{
    TempDir dir;
    // Missing parent directories are not created; the open fails and the result is -1.
    EXPECT_EQ(UPDTFileWriteLocked((dir.path() + "/no/such/dir/file").c_str(), "A:0:      "), -1);
}

TEST(WriteLocked, RecordIsDroppedWhileAnotherProcessHoldsTheLock)
{
    TempDir dir;
    const std::string path = dir.path() + "/update.progress";
    writeFile(path, "A:10:      ");

    // The ready pipe lets the child report that it holds the lock before the parent tries to
    // write; the release pipe keeps the child holding it until the parent has checked.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // flock takes an exclusive lock through a read-only descriptor, so the child needs no
        // write access to block the writer.
        const int fd = open(path.c_str(), O_RDONLY);
        char c = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);  // hold until the parent is done
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    // The child only lets go after the parent writes to the release pipe, so this call returns
    // without waiting for the lock, -2, and leaves the old record untouched.
    EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "P:30:      "), -2);
    EXPECT_EQ(readFile(path), "A:10:      ");

    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    // Waiting for the child makes sure its descriptor, and with it the lock, is gone before the
    // final write.
    waitpid(holder, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

    // Once the holder is gone the next record goes through.
    EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "P:30:      "), 0);
    EXPECT_EQ(readFile(path), "P:30:      ");
}

}  // namespace
