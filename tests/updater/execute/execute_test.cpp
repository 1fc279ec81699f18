/*
 * Tests UPDTExecute, which runs a command line through the shell and returns 0 only for status 0.
 * Otherwise it returns -1 and logs one error line giving the command and the status. Also tests
 * UPDTRun and UPDTRunTo, which run a program with arguments; UPDTRunTo writes the output to a file
 * by truncating or appending. Logging cases run inside RunWithPrivateSyslog so their lines can be
 * read back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <string>

#include "common/updater_execute.h"
#include "support/private_syslog.h"
#include "support/temp_dir.h"

namespace {

TEST(UPDTExecute, SucceedsOnlyForStatusZeroAndLogsTheStatusOtherwise)
{
    struct Case {
        const char *szCommand;
        int expected;
        const char *szLogged;  // null: nothing logged
    };
    // The statuses are the shell's: 127 for a command not found, and 137, which is 128 plus signal
    // 9, for the shell killed by kill -9 $$.
    const Case cases[] = {
        {"true", 0, nullptr},
        {"exit 1", -1, "): failed to execute cmd=[exit 1], ret = 1"},
        {"exit 200", -1, "): failed to execute cmd=[exit 200], ret = 200"},
        {"/nonexistent/program 2>/dev/null", -1,
         "): failed to execute cmd=[/nonexistent/program 2>/dev/null], ret = 127"},
        // A shell ended by a signal did not finish the command: a failure.
        {"kill -9 $$", -1, "): failed to execute cmd=[kill -9 $$], ret = 137"},
    };
    for (const Case &c : cases) {
        const PrivateSyslogRun run = RunWithPrivateSyslog(
            [&] { return UPDTExecute(c.szCommand) == c.expected ? 0 : 1; });
        EXPECT_EQ(run.exitCode, 0) << c.szCommand;
        if (c.szLogged == nullptr) {
            EXPECT_TRUE(run.lines.empty()) << c.szCommand;
            continue;
        }
        ASSERT_EQ(run.lines.size(), 1u) << c.szCommand;
        const SyslogLine &line = run.lines[0];
        EXPECT_EQ(line.priority, LOG_ERR);
        EXPECT_EQ(line.source(), "updater_execute.cpp") << line.text;
        EXPECT_TRUE(line.message().starts_with("UPDTExecute(")) << line.text;
        EXPECT_NE(line.message().find(c.szLogged), std::string::npos) << line.text;
    }
}

TEST(UPDTExecute, RunsTheLineThroughTheShell)
{
    TempDir dir;
    const std::string out = dir.path() + "/out";
    // The pipe and the redirection only work if a shell reads the line.
    EXPECT_EQ(UPDTExecute(("echo one two | tr ' ' '\\n' > '" + out + "'").c_str()), 0);
    EXPECT_EQ(readFile(out), "one\ntwo\n");
}

TEST(UPDTExecute, NullCommandFailsSilently)
{
    const PrivateSyslogRun run = RunWithPrivateSyslog([] { return UPDTExecute(nullptr) == -1 ? 0 : 1; });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.lines.empty());
}

}  // namespace

namespace {

// The driver's runners answer as the shell would for the command lines they
// replace: the program's status, 1 when the redirection cannot be made, 255
// when the program cannot be run.
TEST(UPDTRun, AnswersAsTheShellWouldForTheCommandLinesItReplaces)
{
    TempDir dir;
    const std::string out = dir.path() + "/out";
    EXPECT_EQ(UPDTRun("/bin/sh", "-c", "exit 3"), 3);
    EXPECT_EQ(UPDTRun("/nonexistent/program"), 255);

    // Truncating, then appending, leaves both outputs in order. The second run's status 2 is still
    // returned after its output is written.
    EXPECT_EQ(UPDTRunTo(out.c_str(), VLIBC_OUT_TRUNCATE, "/bin/echo", "one"), 0);
    EXPECT_EQ(UPDTRunTo(out.c_str(), VLIBC_OUT_APPEND, "/bin/sh", "-c", "echo two; exit 2"), 2);
    EXPECT_EQ(readFile(out), "one\ntwo\n");
    EXPECT_EQ(UPDTRunTo(out.c_str(), VLIBC_OUT_APPEND, "/nonexistent/program"), 255);

    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO with no reader is a redirection target that fails here, and the runner answers 1 for
    // it.
    EXPECT_EQ(UPDTRunTo(fifo.c_str(), VLIBC_OUT_TRUNCATE, "/bin/echo", "lost"), 1);
}

}  // namespace
