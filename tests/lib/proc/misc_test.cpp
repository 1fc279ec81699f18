/*
 * Tests the smaller vlibc process helpers: VLIBCProcFgets, VLIBCProcWrite, VLIBCProcSetOomScore,
 * VLIBCProcAlive and VLIBCPidFileRead. The Interrupting fixture installs a SIGALRM handler without
 * SA_RESTART and arms a one-shot real-time timer, so a blocked read or write really returns EINTR,
 * and only the helper's retry lets the call complete. Per-process state, the OOM score and the
 * user id, is changed only in a forked child through InChild. Several tests first set errno or the
 * vlibc error to a marker, to show that a helper leaves it as it was.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <sstream>
#include <string>

#include "support/temp_dir.h"
#include "vlibc/error.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

namespace {

// SIGALRM without SA_RESTART, so a blocked read or write is interrupted, for
// the duration of a test.
class Interrupting : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction action {};
        // An empty handler: catching the signal, rather than taking its default of ending the
        // process, is what interrupts the system call; sa_flags stays 0, so there is no
        // SA_RESTART.
        action.sa_handler = [](int) {};
        ASSERT_EQ(sigaction(SIGALRM, &action, &saved_), 0);
    }
    void TearDown() override
    {
        // Disarms the timer before the old action returns, so no late alarm meets the restored
        // setting.
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &saved_, nullptr);
    }
    static void AlarmIn(long usec)
    {
        itimerval timer{};
        // Only tv_usec is set, so usec must stay under 1000000; it_interval stays zero, so the
        // alarm fires once.
        timer.it_value.tv_usec = usec;
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    struct sigaction saved_;
};

TEST_F(Interrupting, FgetsRetriesAnInterruptedRead)
{
    FILE *pStream = VLIBCPopen("/bin/sh", "r", "-c", "sleep 0.5; echo late", nullptr);
    ASSERT_NE(pStream, nullptr);
    // The alarm at 100 ms lands while the read waits for the script's output at 500 ms.
    AlarmIn(100000);
    char buf[32];
    // A marker in errno shows that the retry leaves no EINTR behind.
    errno = 1234;
    EXPECT_STREQ(VLIBCProcFgets(buf, sizeof buf, pStream), "late\n");
    EXPECT_EQ(errno, 1234);
    errno = 4321;
    // End of file gives nullptr without touching errno.
    EXPECT_EQ(VLIBCProcFgets(buf, sizeof buf, pStream), nullptr);  // end of file
    EXPECT_EQ(errno, 4321);
    EXPECT_EQ(VLIBCPclose(pStream), 0);
}

TEST_F(Interrupting, WriteRetriesAnInterruptedWrite)
{
    int rgFd[2];
    ASSERT_EQ(pipe(rgFd), 0);
    vlibc::UniqueFd readEnd(rgFd[0]), writeEnd(rgFd[1]);
    // Fill the pipe, so the next write blocks until a reader drains it.
    fcntl(rgFd[1], F_SETFL, O_NONBLOCK);
    char block[4096] = {};
    // Nonblocking writes of 4096 zero bytes continue until the pipe refuses more; blocking mode is
    // then restored.
    while (write(rgFd[1], block, sizeof block) > 0) {
    }
    fcntl(rgFd[1], F_SETFL, 0);
    // The drainer waits 400 ms, well after the 100 ms alarm, and then reads everything so the
    // blocked write can finish.
    const pid_t drainer = fork();
    if (drainer == 0) {
        // It closes its copy of the write end, so its reads reach end of file once the parent
        // closes its own.
        close(rgFd[1]);
        usleep(400000);
        char buf[65536];
        while (read(rgFd[0], buf, sizeof buf) > 0) {
        }
        _exit(0);
    }
    // The parent drops its read end; the drainer's copy keeps the pipe readable, so the write does
    // not fail with EPIPE.
    readEnd.reset();
    AlarmIn(100000);
    errno = 1234;
    EXPECT_EQ(VLIBCProcWrite(rgFd[1], "x", 1), 1);
    EXPECT_EQ(errno, 1234);
    writeEnd.reset();
    waitpid(drainer, nullptr, 0);
}

TEST(ProcFgets, ReadsLinesWithinTheBuffer)
{
    FILE *pStream = VLIBCPopen("/bin/sh", "r", "-c", "echo abcdef; echo x", nullptr);
    ASSERT_NE(pStream, nullptr);
    // A 4-byte buffer holds three characters and the terminator: "abcdef\n" comes back as abc,
    // then def, then the line feed alone.
    char buf[4];
    EXPECT_STREQ(VLIBCProcFgets(buf, sizeof buf, pStream), "abc");
    EXPECT_STREQ(VLIBCProcFgets(buf, sizeof buf, pStream), "def");
    EXPECT_STREQ(VLIBCProcFgets(buf, sizeof buf, pStream), "\n");
    EXPECT_STREQ(VLIBCProcFgets(buf, sizeof buf, pStream), "x\n");
    EXPECT_EQ(VLIBCPclose(pStream), 0);
}

TEST(ProcFgetsAndWrite, BadParametersAreRefused)
{
    char buf[8];
    // The error is cleared before each call, so a stale ERR_BAD_PARAMETER cannot satisfy the
    // check.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcFgets(buf, 0, stdin), nullptr);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcFgets(buf, -1, stdin), nullptr);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcFgets(nullptr, 8, stdin), nullptr);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcFgets(buf, 8, nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);

    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcWrite(-1, "x", 1), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcWrite(1, nullptr, 1), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcWrite(1, "x", 0), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
}

TEST(ProcWrite, WritesOnceAndKeepsErrno)
{
    TempDir dir;
    const std::string path = dir.path() + "/out";
    vlibc::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_TRUE(fd);
    EXPECT_EQ(VLIBCProcWrite(fd.get(), "hello", 5), 5);
    EXPECT_EQ(readFile(path), "hello");
    // A read-only descriptor makes the write fail; the helper returns -1 but leaves errno at the
    // marker 77.
    vlibc::UniqueFd readOnly(open(path.c_str(), O_RDONLY));
    errno = 77;
    EXPECT_EQ(VLIBCProcWrite(readOnly.get(), "x", 1), -1);
    EXPECT_EQ(errno, 77);
}

// Runs fn in a child (the score is per process); true when it returned true.
template <typename F>
bool InChild(F fn)
{
    const pid_t pid = fork();
    if (pid == 0) _exit(fn() ? 0 : 1);
    int status = 0;
    // A failed fork, with pid -1, counts as false.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Returns the file's text with its line feed, such as "800\n".
std::string OomScore() { return readFile("/proc/self/oom_score_adj"); }

// Lowering the score below where it stands needs CAP_SYS_RESOURCE.
bool MayLowerOomScore()
{
    std::istringstream status(readFile("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        // CapEff is the effective capability set in hex; substr(7) skips the label, and the
        // CAP_SYS_RESOURCE bit decides.
        if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> CAP_SYS_RESOURCE) & 1;
    }
    return false;
}

TEST(ProcSetOomScore, WritesScoresInRangeAndRefusesOthers)
{
    // The score is set in children, so the test process keeps its own; setting 700 and then 800
    // checks that a later raise replaces the first.
    EXPECT_TRUE(InChild([] { return VLIBCProcSetOomScore(1000) == 0 && OomScore() == "1000\n"; }));
    EXPECT_TRUE(InChild(
        [] { return VLIBCProcSetOomScore(700) == 0 && VLIBCProcSetOomScore(800) == 0 && OomScore() == "800\n"; }));
    // -1000 is below the current score, so that run happens only with the capability.
    if (MayLowerOomScore()) {
        EXPECT_TRUE(InChild([] { return VLIBCProcSetOomScore(-1000) == 0 && OomScore() == "-1000\n"; }));
    }
    // Values just outside -1000..1000, and the int extremes, are refused and leave the score
    // unchanged.
    for (const int score : {1001, -1001, INT_MIN, INT_MAX}) {
        const std::string before = OomScore();
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCProcSetOomScore(score), -1) << score;
        EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER) << score;
        EXPECT_EQ(OomScore(), before);
    }
}

TEST(ProcSetOomScore, RefusedWriteIsAWriteError)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // Unprivileged processes may not lower their score below where it stands.
    EXPECT_TRUE(InChild([] {
        // Sets 500 while still root, then drops all three user ids to 65534.
        if (VLIBCProcSetOomScore(500) != 0 || setresuid(65534, 65534, 65534) != 0) return false;
        prctl(PR_SET_DUMPABLE, 1);  // keep the own /proc entries open to the new identity
        // Going back down to -500 is a lowering that the kernel refuses; the helper reports
        // ERR_WRITE and the score stays 500.
        return VLIBCProcSetOomScore(-500) == -1 && VLIBCErrGet() == ERR_WRITE && OomScore() == "500\n";
    }));
}

TEST(ProcAlive, AnswersWhetherTheProcessExists)
{
    EXPECT_EQ(VLIBCProcAlive(getpid()), 1);
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    // Once waitpid has reaped the child, its pid is gone, so the answer is 0.
    EXPECT_EQ(VLIBCProcAlive(child), 0);
    // Process groups are not processes.
    EXPECT_EQ(VLIBCProcAlive(0), 0);
    EXPECT_EQ(VLIBCProcAlive(-1), 0);
    if (geteuid() == 0) {
        // Not permitted to signal it still means it is alive.
        EXPECT_TRUE(InChild([] { return setresuid(65534, 65534, 65534) == 0 && VLIBCProcAlive(1) == 1; }));
    }
}

TEST(PidFileRead, ReadsTheNumberOnTheFirstLine)
{
    TempDir dir;
    struct Case {
        const char *szContents;
        long expected;
    };
    // An empty file and "abc" both give 0: having no number is not an error.
    const Case cases[] = {
        {"1234\n", 1234},
        {"1234", 1234},
        {"  42\nmore\n", 42},
        {"", 0},
        {"abc\n", 0},
        {"\n5\n", 5},  // leading white space, line feeds included, is skipped
        {"4294967295\n", 4294967295L},
    };
    for (const Case &c : cases) {
        const std::string path = dir.write("pid", c.szContents);
        EXPECT_EQ(VLIBCPidFileRead(path.c_str()), c.expected) << '"' << c.szContents << '"';
    }
    // A marker error set before these calls must still be there after them, failed calls included.
    VLIBCErrSet(0x7700, "marker", 1);
    EXPECT_EQ(VLIBCPidFileRead(dir.path().c_str()), 0);  // a directory opens but holds no number
    // A missing file and a null path give -1, while a directory gives 0.
    EXPECT_EQ(VLIBCPidFileRead((dir.path() + "/missing").c_str()), -1);
    EXPECT_EQ(VLIBCPidFileRead(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x7700);
}

}  // namespace
