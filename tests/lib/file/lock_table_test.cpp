/*
 * Tests the per-thread lock table: VLIBC_LOCK_COUNT entries plus a terminator. Each entry has a
 * single-bit id, a path under VLIBC_LOCK_DIR, an open FILE and two state fields. HoldLock mimics a
 * held lock by opening a temporary file into an entry, and FdOpen then checks whether that
 * descriptor is still open. Because the table lives on across tests in the same thread, tests that
 * set state2 reset it to 0 themselves.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "vlibc/file.h"
#include "vlibc/proc.h"

namespace {

// Only EBADF means the descriptor is closed; any other failure of F_GETFD counts as open.
bool FdOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Opens a temporary file into the entry, as a lock operation would.
int HoldLock(VLIBC_LOCK_ENTRY *pEntry, const TempDir &dir, const char *szName)
{
    // The file is created empty and opened read-only; the descriptor is returned, or -1 if fopen
    // failed.
    pEntry->pFile = std::fopen(dir.write(szName, "").c_str(), "r");
    return pEntry->pFile ? fileno(pEntry->pFile) : -1;
}

TEST(LockTable, HoldsTheTwentyEightLocksAndATerminator)
{
    VLIBC_LOCK_ENTRY *pTable = VLIBCFileLockTableGet();
    ASSERT_NE(pTable, nullptr);
    // A second call in the same thread returns the same table.
    EXPECT_EQ(VLIBCFileLockTableGet(), pTable);

    std::set<std::uint32_t> ids;
    std::set<std::string> paths;
    for (int i = 0; i < VLIBC_LOCK_COUNT; ++i) {
        const VLIBC_LOCK_ENTRY &entry = pTable[i];
        // Exactly one bit is set in each id, and none uses the lowest four bits (at least 0x10).
        EXPECT_EQ(std::popcount(entry.id), 1) << i;
        EXPECT_GE(entry.id, 0x10u) << i;
        EXPECT_EQ(std::strncmp(entry.szPath, VLIBC_LOCK_DIR, std::strlen(VLIBC_LOCK_DIR)), 0) << entry.szPath;
        EXPECT_EQ(entry.pFile, nullptr);
        ids.insert(entry.id);
        paths.insert(entry.szPath);
    }
    // 28 distinct ids and 28 distinct paths: no entry repeats another.
    EXPECT_EQ(ids.size(), 28u);
    EXPECT_EQ(paths.size(), 28u);
    // The terminator entry has id 0 and an empty path.
    EXPECT_EQ(pTable[VLIBC_LOCK_COUNT].id, 0u);
    EXPECT_STREQ(pTable[VLIBC_LOCK_COUNT].szPath, "");
    // Table order is not id order.
    EXPECT_STREQ(pTable[0].szPath, "/run/kavosdk/lock/lock_kavoinfo");
    // The first entry holds bit 0x800 and the last holds the top bit 0x80000000, so the entries
    // are not sorted by id.
    EXPECT_EQ(pTable[0].id, 0x800u);
    EXPECT_STREQ(pTable[27].szPath, "/run/kavosdk/lock/lock_sftp_currlog");
    EXPECT_EQ(pTable[27].id, 0x80000000u);
}

TEST(LockTable, EachThreadHasItsOwnAndItsFilesCloseAtThreadEnd)
{
    TempDir dir;
    VLIBC_LOCK_ENTRY *pMine = VLIBCFileLockTableGet();
    VLIBC_LOCK_ENTRY *pTheirs = nullptr;
    int fd = -1;
    std::thread([&] {
        pTheirs = VLIBCFileLockTableGet();
        // Entry 3 of the other thread's table gets a file, which must be closed once that thread
        // ends.
        fd = HoldLock(&pTheirs[3], dir, "held");
    }).join();
    EXPECT_NE(pTheirs, nullptr);
    EXPECT_NE(pTheirs, pMine);
    ASSERT_GE(fd, 0);
    // The descriptor is still open in this process unless the thread's exit closed it.
    EXPECT_FALSE(FdOpen(fd));
}

TEST(LockTable, CloseAllClosesTheFilesAndResetsTheFirstState)
{
    TempDir dir;
    VLIBC_LOCK_ENTRY *pTable = VLIBCFileLockTableGet();
    const int fd1 = HoldLock(&pTable[0], dir, "one");
    const int fd2 = HoldLock(&pTable[27], dir, "two");
    pTable[0].state1 = 5;
    pTable[0].state2 = 6;
    // Entry 5 has no file, yet its state1 must still be cleared.
    pTable[5].state1 = 7;

    EXPECT_EQ(VLIBCFileLockTableCloseAll(), 0);
    EXPECT_EQ(pTable[0].pFile, nullptr);
    EXPECT_EQ(pTable[27].pFile, nullptr);
    EXPECT_FALSE(FdOpen(fd1));
    EXPECT_FALSE(FdOpen(fd2));
    EXPECT_EQ(pTable[0].state1, 0);
    EXPECT_EQ(pTable[5].state1, 0);
    // state2 is left alone here and is restored by hand so later tests start from 0.
    EXPECT_EQ(pTable[0].state2, 6);  // only the fork handler resets it
    pTable[0].state2 = 0;
}

// Both kinds of fork: the plain one and the library's.
class LockTableFork : public ::testing::TestWithParam<bool> {};

TEST_P(LockTableFork, ChildHasNoLockFileOpen)
{
    TempDir dir;
    VLIBC_LOCK_ENTRY *pTable = VLIBCFileLockTableGet();
    const int fd = HoldLock(&pTable[4], dir, "held");
    ASSERT_GE(fd, 0);
    pTable[4].state1 = 1;
    pTable[4].state2 = 2;

    // true uses the plain fork and false uses the library's VLIBCProcForkEx; both must leave the
    // child without the lock.
    const pid_t pid = GetParam() ? fork() : VLIBCProcForkEx(0);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        VLIBC_LOCK_ENTRY *pChild = VLIBCFileLockTableGet();
        const bool ok = pChild[4].pFile == nullptr && !FdOpen(fd) && pChild[4].state1 == 0 && pChild[4].state2 == 0;
        // _exit ends the child without running the test framework's exit handlers a second time.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent keeps its lock.
    EXPECT_NE(pTable[4].pFile, nullptr);
    EXPECT_TRUE(FdOpen(fd));
    EXPECT_EQ(pTable[4].state2, 2);
    // Closing the held lock and clearing state2 leaves the table clean for later tests in this
    // thread.
    EXPECT_EQ(VLIBCFileLockTableCloseAll(), 0);
    pTable[4].state2 = 0;
}

INSTANTIATE_TEST_SUITE_P(Forks, LockTableFork, ::testing::Values(true, false),
                         [](const auto &instance) { return instance.param ? "PlainFork" : "LibraryFork"; });

}  // namespace
