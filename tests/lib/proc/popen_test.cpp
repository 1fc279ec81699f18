/*
 * Tests the library's pipe opener, VLIBCPopen and its vector form VLIBCPopenV, and its closer
 * VLIBCPclose, by starting /bin/sh and other programs and checking what reaches the stream. Mode
 * letters choose the direction and which output is captured: "r" is standard output, "E" is
 * standard error, "B" is both and "w" feeds input. The letter "e" sets close-on-exec on the
 * stream, and "p" runs the program as the owner of its file. VLIBCPclose is checked for handing
 * back the raw wait status, reaping the child and refusing streams it did not open, with the
 * reason left in the VLIBCErr state.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "support/temp_dir.h"
#include "vlibc/error.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

namespace {

// Appends each chunk that VLIBCProcFgets fills into buf until it returns null. The stream is left
// open; closing it is up to the caller.
std::string ReadAll(FILE *pStream)
{
    std::string text;
    char buf[256];
    while (char *szLine = VLIBCProcFgets(buf, sizeof buf, pStream)) text += szLine;
    return text;
}

// Writes one line to each output, so the captured text shows which of standard output and standard
// error the mode connected.
constexpr const char *kBothOutputs = "echo out; echo err >&2";

TEST(Popen, ReadModesCaptureTheChosenOutput)
{
    struct Case {
        const char *szMode;
        const char *szExpected;
    };
    // "rB" gives both lines in the order they were written. "Er" shows that the letter order does
    // not matter, and "re" reads like "r" because "e" only changes close-on-exec.
    const Case cases[] = {
        {"r", "out\n"}, {"rE", "err\n"}, {"rB", "out\nerr\n"}, {"re", "out\n"}, {"Er", "err\n"},
    };
    for (const Case &c : cases) {
        FILE *pStream = VLIBCPopen("/bin/sh", c.szMode, "-c", kBothOutputs, nullptr);
        ASSERT_NE(pStream, nullptr) << c.szMode;
        EXPECT_EQ(ReadAll(pStream), c.szExpected) << c.szMode;
        EXPECT_EQ(VLIBCPclose(pStream), 0) << c.szMode;
    }
}

TEST(Popen, UncapturedStreamsOfTheProgramGoToDevNull)
{
    // Standard input reads as empty; the uncaptured output is not the caller's.
    FILE *pStream = VLIBCPopen("/bin/sh", "r", "-c", "cat; readlink /proc/self/fd/0 /proc/self/fd/2", nullptr);
    ASSERT_NE(pStream, nullptr);
    // cat sees end of input at once, and readlink prints "/dev/null" for both descriptor 0 and
    // descriptor 2. Had either been the caller's descriptor, the text would differ.
    EXPECT_EQ(ReadAll(pStream), "/dev/null\n/dev/null\n");
    EXPECT_EQ(VLIBCPclose(pStream), 0);
}

TEST(Popen, WriteModeFeedsTheProgramsInput)
{
    TempDir dir;
    const std::string out = dir.path() + "/out";
    // The output path is single-quoted so the shell takes it as one word.
    FILE *pStream = VLIBCPopen("/bin/sh", "w", "-c", ("cat > '" + out + "'").c_str(), nullptr);
    ASSERT_NE(pStream, nullptr);
    EXPECT_GT(std::fputs("line one\nline two\n", pStream), 0);
    // Closing ends cat's input, and VLIBCPclose waits for cat, so the file is complete before
    // readFile reads it.
    EXPECT_EQ(VLIBCPclose(pStream), 0);
    EXPECT_EQ(readFile(out), "line one\nline two\n");
}

TEST(Popen, VectorFormPassesItsArgumentsAsGiven)
{
    char szArg0[] = "custom-name";
    char szArg1[] = "-c";
    // The script prints its own /proc cmdline with each NUL turned into "|". This shows every
    // argument as it was passed, including the free argv[0] and the space kept inside "a b".
    char szArg2[] = "tr '\\0' '|' < /proc/$$/cmdline";
    char szArg3[] = "a b";
    char *const rgszArgv[] = {szArg0, szArg1, szArg2, szArg3, nullptr};
    FILE *pStream = VLIBCPopenV("/bin/sh", "r", rgszArgv);
    ASSERT_NE(pStream, nullptr);
    // Each argument is followed by "|" because the cmdline ends every argument, the last one too,
    // with a NUL.
    EXPECT_EQ(ReadAll(pStream), std::string("custom-name|-c|") + szArg2 + "|a b|");
    EXPECT_EQ(VLIBCPclose(pStream), 0);
}

TEST(Pclose, ReturnsTheWaitStatus)
{
    struct Case {
        const char *szPath;
        const char *szScript;
        int expected;
    };
    // Expected values are raw wait statuses, with the exit code times 256: exit 1 gives 256 and
    // exit 3 gives 768. A program that cannot be started yields exit code 127, encoded the same
    // way.
    const Case cases[] = {
        {"/bin/sh", "exit 0", 0},
        {"/bin/sh", "exit 1", 256},
        {"/bin/sh", "exit 3", 3 << 8},
        {"/nonexistent/program", nullptr, 127 << 8},
    };
    for (const Case &c : cases) {
        // With no script, the nonexistent path is started with no further arguments. The stream
        // still opens, so the failure shows only in the status.
        FILE *pStream = c.szScript ? VLIBCPopen(c.szPath, "r", "-c", c.szScript, nullptr)
                                   : VLIBCPopen(c.szPath, "r", nullptr);
        ASSERT_NE(pStream, nullptr) << c.szPath;
        ReadAll(pStream);
        EXPECT_EQ(VLIBCPclose(pStream), c.expected) << (c.szScript ? c.szScript : c.szPath);
    }
}

TEST(Pclose, ReapsTheChild)
{
    // The program reports its own id before ending.
    FILE *pStream = VLIBCPopen("/bin/sh", "r", "-c", "echo $$", nullptr);
    ASSERT_NE(pStream, nullptr);
    // The shell echoes $$, its own pid, which is the pid of the child that VLIBCPopen started.
    const pid_t pid = std::stoi(ReadAll(pStream));
    EXPECT_EQ(VLIBCPclose(pStream), 0);
    // After the close no child with that pid is left, so waitpid fails with ECHILD.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Pclose, ChildReapedElsewhereCountsAsSuccess)
{
    FILE *pStream = VLIBCPopen("/bin/sh", "r", "-c", "echo $$; exit 5", nullptr);
    ASSERT_NE(pStream, nullptr);
    const pid_t pid = std::stoi(ReadAll(pStream));
    // The test reaps the child itself first. VLIBCPclose then finds no child and returns 0 rather
    // than the exit 5 status.
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    EXPECT_EQ(VLIBCPclose(pStream), 0);
}

TEST(Pclose, StreamOfTheStandardPipeOpenerIsNotOurs)
{
    // A stream from the C library's popen was not opened by VLIBCPopen.
    FILE *pStream = popen("echo still open", "r");
    ASSERT_NE(pStream, nullptr);
    // Clearing the error state first proves that the error code and the file name both come from
    // this call.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCPclose(pStream), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_NOT_POPEN_STREAM);
    EXPECT_STREQ(VLIBCErrorGetFile(), "proc_popen.cpp");
    // Left open: still readable.
    EXPECT_EQ(ReadAll(pStream), "still open\n");
    // VLIBCPclose left the stream untouched, so the standard pclose can still close it.
    EXPECT_EQ(pclose(pStream), 0);

    EXPECT_EQ(VLIBCPclose(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
}

TEST(Popen, BadParametersAreRefused)
{
    // Each mode has no "r" or "w", has both of them, or carries an unknown letter or a trailing
    // space.
    const char *rgszModes[] = {"rw", "x", "", "R", "r ", "wr", "eB", "rx"};
    for (const char *szMode : rgszModes) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCPopen("/bin/true", szMode, nullptr), nullptr) << '"' << szMode << '"';
        EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER) << '"' << szMode << '"';
    }
    char szName[] = "true";
    char *const rgszArgv[] = {szName, nullptr};
    struct Case {
        const char *name;
        FILE *pStream;
    };
    // Evaluated in order, each call checked right after.
    VLIBCErrSet(0, nullptr, 0);
    // A null path, a null mode, a null argument vector and a null path in the vector form are each
    // refused.
    EXPECT_EQ(VLIBCPopen(nullptr, "r", nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCPopen("/bin/true", nullptr, nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCPopenV("/bin/true", "r", nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCPopenV(nullptr, "r", rgszArgv), nullptr);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
}

TEST(Popen, WorksWhenTheCallersStandardDescriptorsAreClosed)
{
    // The pipe and "/dev/null" then land on descriptors 0 to 2 themselves.
    // The program reports what its standard descriptors are on both outputs.
    struct Case {
        const char *szMode;
        const char *szExpected;
    };
    // For each of descriptors 0 to 2 the script prints its readlink target, shortening any pipe
    // target to "pipe". It then writes the line to both outputs; only the captured ones reach the
    // stream.
    const char *szScript =
        "s=; for f in 0 1 2; do l=$(readlink /proc/$$/fd/$f); case $l in pipe:*) l=pipe;; esac; s=\"$s$l \"; done; "
        "echo \"$s\"; echo \"$s\" >&2";
    // In "r" mode only descriptor 1 is a pipe, so one line comes back. "rB" makes both 1 and 2
    // pipes, so the line arrives twice.
    for (const Case c : {Case{"r", "/dev/null pipe /dev/null \n"}, Case{"rE", "/dev/null /dev/null pipe \n"},
                         Case{"rB", "/dev/null pipe pipe \n/dev/null pipe pipe \n"}}) {
        // The work runs in a forked child, so closing 0 to 2 leaves the test runner alone. The
        // verdict comes back as the exit code: 0 means pass, 1 means wrong text or status, 2 means
        // the open failed.
        const pid_t pid = fork();
        if (pid == 0) {
            // With 0 to 2 closed, the descriptors VLIBCPopen opens take these lowest free numbers.
            // The expected text shows that they still end up on the right slots in the program.
            close(0);
            close(1);
            close(2);
            FILE *pStream = VLIBCPopen("/bin/sh", c.szMode, "-c", szScript, nullptr);
            if (pStream == nullptr) _exit(2);
            const std::string text = ReadAll(pStream);
            const int status = VLIBCPclose(pStream);
            _exit(text == c.szExpected && status == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.szMode;
    }
}

// Reads the descriptor flags and reports whether FD_CLOEXEC is set.
bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(Popen, CloseOnExecOfTheStreamFollowsTheELetter)
{
    // cat waits for input, so both children are still running while the flags are read. Closing
    // each stream ends its input.
    FILE *pPlain = VLIBCPopen("/bin/cat", "w", nullptr);
    FILE *pKept = VLIBCPopen("/bin/cat", "we", nullptr);
    ASSERT_NE(pPlain, nullptr);
    ASSERT_NE(pKept, nullptr);
    EXPECT_FALSE(CloseOnExec(fileno(pPlain)));
    EXPECT_TRUE(CloseOnExec(fileno(pKept)));
    EXPECT_EQ(VLIBCPclose(pPlain), 0);
    EXPECT_EQ(VLIBCPclose(pKept), 0);
}

// What descriptor fd of the program started now refers to ("" when closed).
std::string FdSeenByProgram(int fd)
{
    // readlink of /proc/self/fd/N, run as the started program, reports what N is in that program.
    // A closed N prints nothing on the captured output.
    FILE *pStream = VLIBCPopen("/usr/bin/readlink", "r", ("/proc/self/fd/" + std::to_string(fd)).c_str(), nullptr);
    if (pStream == nullptr) return "popen failed";
    const std::string text = ReadAll(pStream);
    // The status is ignored; only the text matters.
    VLIBCPclose(pStream);
    return text;
}

TEST(Popen, ProgramsDoNotInheritEarlierPipes)
{
    // Without "e" the stream's descriptor is inheritable, yet the next
    // program of the pipe opener does not get it.
    FILE *pEarlier = VLIBCPopen("/bin/cat", "w", nullptr);
    ASSERT_NE(pEarlier, nullptr);
    // The earlier stream's descriptor is not close-on-exec, yet the new program sees nothing at
    // that number.
    EXPECT_EQ(FdSeenByProgram(fileno(pEarlier)), "");
    // An inheritable descriptor of another origin is inherited.
    int rgFd[2];
    ASSERT_EQ(pipe(rgFd), 0);
    vlibc::UniqueFd readEnd(rgFd[0]), writeEnd(rgFd[1]);
    // A plain pipe() descriptor is inheritable, so the target starts with "pipe:". rfind from
    // position 0 tests that prefix.
    EXPECT_EQ(FdSeenByProgram(rgFd[1]).rfind("pipe:", 0), 0u);
    // pEarlier is closed last, so it stayed open through both probes.
    EXPECT_EQ(VLIBCPclose(pEarlier), 0);
}

TEST(Popen, OwnerLetterRunsTheProgramAsItsOwner)
{
    // Changing a file's owner and running a program as another user need root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir dir;
    // 0755 lets a program running as another user pass through the directory to the script.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string script = dir.write("ids", "#!/bin/sh\nid -u\n");
    // The script's owner differs from root, which runs the test, so the id -u output shows which
    // user ran it.
    ASSERT_EQ(chown(script.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    // orphan is owned by a uid the test takes to have no user entry.
    const std::string orphan = dir.write("orphan", "#!/bin/sh\nid -u\n");
    ASSERT_EQ(chown(orphan.c_str(), 54321, 0), 0);
    ASSERT_EQ(chmod(orphan.c_str(), 0755), 0);

    FILE *pStream = VLIBCPopen(script.c_str(), "rp", nullptr);
    ASSERT_NE(pStream, nullptr);
    EXPECT_EQ(ReadAll(pStream), "65534\n");
    EXPECT_EQ(VLIBCPclose(pStream), 0);

    // Without "p" the program runs as the caller, root, so id -u prints 0.
    pStream = VLIBCPopen(script.c_str(), "r", nullptr);
    ASSERT_NE(pStream, nullptr);
    EXPECT_EQ(ReadAll(pStream), "0\n");
    EXPECT_EQ(VLIBCPclose(pStream), 0);

    // An owner that is no user: the program is not run.
    pStream = VLIBCPopen(orphan.c_str(), "rp", nullptr);
    ASSERT_NE(pStream, nullptr);
    EXPECT_EQ(ReadAll(pStream), "");
    // The stream still opens, but the program does not run: nothing is read and the status is exit
    // code 127.
    EXPECT_EQ(VLIBCPclose(pStream), 127 << 8);
}

}  // namespace
