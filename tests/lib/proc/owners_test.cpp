// The owners of started programs: a child process waited for when its owner
// goes, and a pipe stream closed with VLIBCPclose.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "vlibc/child.h"
#include "vlibc/proc.h"

namespace {

pid_t StartChild(int exitStatus, useconds_t delayUs = 0)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (delayUs > 0) usleep(delayUs);
        _exit(exitStatus);
    }
    return pid;
}

// True when pid is no longer a child of this process to wait for.
bool Reaped(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(ChildProcess, WaitHandsBackTheStatusOnce)
{
    vlibc::ChildProcess child(StartChild(7));
    ASSERT_TRUE(child);
    const pid_t pid = child.pid();
    int status = -1;
    ASSERT_EQ(child.wait(&status), 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_FALSE(child);
    EXPECT_TRUE(Reaped(pid));
    // Nothing is left to wait for.
    EXPECT_EQ(child.wait(&status), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, TheOwnerThatGoesWaitsForTheChild)
{
    pid_t pid = -1;
    {
        vlibc::ChildProcess child(StartChild(0, 100 * 1000));
        pid = child.pid();
        ASSERT_GT(pid, 0);
    }
    EXPECT_TRUE(Reaped(pid));

    // A moved owner hands the child on; the one assigned over waits for its own first.
    const pid_t first = StartChild(0, 50 * 1000);
    const pid_t second = StartChild(0);
    vlibc::ChildProcess a(first);
    vlibc::ChildProcess b(second);
    a = std::move(b);
    EXPECT_TRUE(Reaped(first));
    EXPECT_FALSE(b);
    EXPECT_EQ(a.pid(), second);
    EXPECT_EQ(a.wait(nullptr), 0);
}

TEST(ChildProcess, ReleasedChildIsNotWaitedFor)
{
    const pid_t pid = StartChild(3);
    {
        vlibc::ChildProcess child(pid);
        EXPECT_EQ(child.release(), pid);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

void NoteAlarm(int) {}

TEST(ChildProcess, AWaitInterruptedByASignalGoesOn)
{
    // A handler without SA_RESTART makes the blocked wait fail with EINTR.
    struct sigaction action {};
    action.sa_handler = NoteAlarm;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    vlibc::ChildProcess child(StartChild(5, 300 * 1000));
    itimerval timer{};
    timer.it_value.tv_usec = 50 * 1000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    int status = -1;
    const int rc = child.wait(&status);
    sigaction(SIGALRM, &previous, nullptr);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

TEST(PipeStream, CloseGivesTheWaitStatusAndTheOwnerClosesWhenItGoes)
{
    vlibc::PipeStream tool(VLIBCPopen("/bin/sh", "r", "-c", "echo hello; exit 2", nullptr));
    ASSERT_TRUE(tool);
    char szLine[32] = "";
    ASSERT_NE(VLIBCProcFgets(szLine, sizeof(szLine), tool.get()), nullptr);
    EXPECT_STREQ(szLine, "hello\n");
    EXPECT_EQ(tool.close(), 2 << 8);
    EXPECT_FALSE(tool);
    EXPECT_EQ(tool.close(), -1);

    // A program that still writes when its owner goes sees the pipe break,
    // ends and is waited for: no child of this process is left.
    {
        vlibc::PipeStream writer(VLIBCPopen("/bin/sh", "r", "-c", "while :; do echo x; done", nullptr));
        ASSERT_TRUE(writer);
    }
    EXPECT_TRUE(Reaped(-1));
}

}  // namespace
