/*
 * Exercises the vlibc process runners: VLIBCExecl and VLIBCExec, which run a program and return
 * its exit status; VLIBCPopen and VLIBCPclose; and VLIBCProcForkEx and VLIBCProcFork, which
 * prepare a forked child according to option bits. Each test starts real programs, mostly /bin/sh
 * -c scripts, and checks what they report back through exit codes or through files written into a
 * TempDir. Fixtures save and restore, or clean up, process-wide state the tests touch: the SIGCHLD
 * action and a file-lock table entry. Identity and priority changes are made inside a throwaway
 * child through HoldsInChild, so the test process keeps its own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/private_syslog.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

// User and group ids that the OwnerCreds tests give their scripts and compare against id output;
// the group-failure test expects the log to name this user nobody.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

TEST(Execl, ReturnsTheProgramsExitStatus)
{
    // One run: a non-null szScript means the program gets -c and that script; expected is the
    // value VLIBCExecl must return.
    struct Case {
        const char *name;
        const char *szPath;
        const char *szScript;  // for /bin/sh -c
        int expected;
    };
    // Exit statuses come back as they are, from 0 to 255; a program that cannot be started,
    // whether missing or a directory, also gives 255, the same value as exit 255.
    const Case cases[] = {
        {"success", "/bin/true", nullptr, 0},
        {"failure", "/bin/false", nullptr, 1},
        {"status 3", "/bin/sh", "exit 3", 3},
        {"status 255", "/bin/sh", "exit 255", 255},
        {"missing program", "/nonexistent/program", nullptr, 255},
        {"a directory", "/tmp", nullptr, 255},
    };
    for (const Case &c : cases) {
        // Valgrind runs a vfork child as a fork, so posix_spawn cannot tell
        // that the program was not run; the status is then the child's 127.
        if (c.szScript == nullptr && c.expected == 255 && RUNNING_ON_VALGRIND) continue;
        // The second argument holds the option bits, and 0 sets none; every argument list ends
        // with nullptr.
        const int result = c.szScript ? VLIBCExecl(c.szPath, 0, "-c", c.szScript, nullptr)
                                      : VLIBCExecl(c.szPath, 0, nullptr);
        EXPECT_EQ(result, c.expected) << c.name;
    }
}

TEST(Execl, PassesTheArgumentsInOrder)
{
    TempDir dir;
    const std::string out = dir.path() + "/args";
    // The script prints $0 and then every positional argument, each followed by a bar, into the
    // file named by $1. "zero" becomes $0, so out is $1, and the empty last argument must still
    // show as an empty field.
    EXPECT_EQ(VLIBCExecl("/bin/sh", 0, "-c", "printf '%s|' \"$0\" \"$@\" > \"$1\"", "zero", out.c_str(), "two words",
                         "", nullptr),
              0);
    // Traced: zero|, then out|, then "two words"|, then a lone | for the empty argument.
    EXPECT_EQ(readFile(out), "zero|" + out + "|two words||");
}

TEST(Execl, ProgramKilledBySignalIsAFailure)
{
    // Clears the recorded error, so the checks below see only what this call sets.
    VLIBCErrSet(0, nullptr, 0);
    // The shell kills itself with SIGKILL; a signal death has no exit status, so the runner gives
    // -1 rather than any value from 0 to 255.
    EXPECT_EQ(VLIBCExecl("/bin/sh", 0, "-c", "kill -9 $$", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_SYSTEM);
    // The error records the source file that set it, here the runner's own source.
    EXPECT_STREQ(VLIBCErrorGetFile(), "proc_execl.cpp");
}

TEST(Execl, NullPathIsRefused)
{
    // A null path is refused before anything is started, and both entry points report
    // ERR_BAD_PARAMETER.
    EXPECT_EQ(VLIBCExecl(nullptr, 0, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VLIBCExec(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
}

// Restores the SIGCHLD action a test changed.
class SigchldAction : public ::testing::Test {
protected:
    // The snapshot is taken before the test body changes anything; if sigaction fails, the test
    // stops with nothing altered.
    void SetUp() override { ASSERT_EQ(sigaction(SIGCHLD, nullptr, &saved_), 0); }
    void TearDown() override { sigaction(SIGCHLD, &saved_, nullptr); }
    struct sigaction saved_;
};

// Waits (up to ten seconds) until the process has ended: it is a zombie or gone.
void WaitUntilEnded(pid_t pid)
{
    // 1000 tries 10 ms apart make the ten seconds; on timeout it returns silently and leaves the
    // verdict to the caller's checks.
    for (int i = 0; i < 1000; ++i) {
        const char state = ProcessStateLetter(pid);
        // A state of 0 is taken as gone and 'Z' as an unreaped zombie; either way the process has
        // ended.
        if (state == 0 || state == 'Z') return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Does nothing, so SIGCHLD is caught rather than left at its default or ignored.
void CountSignal(int) {}

// However the caller set SIGCHLD up, the runners report the real status of
// their program, and the caller's setting is the same afterwards. With SIGCHLD
// ignored the kernel would reap the children before anyone could wait.
TEST_F(SigchldAction, StatusIsCollectedWhateverTheCallersSetting)
{
    struct Setting {
        const char *name;
        void (*handler)(int);
        int flags;
    };
    // SIG_IGN and SA_NOCLDWAIT each let the kernel reap children itself, which is what the runners
    // must still get a status under.
    const Setting settings[] = {
        {"default", SIG_DFL, 0},
        {"ignored", SIG_IGN, 0},
        {"no child wait", SIG_DFL, SA_NOCLDWAIT},
        {"handler with no child wait", CountSignal, SA_NOCLDWAIT | SA_RESTART},
        {"ignored with no child wait", SIG_IGN, SA_NOCLDWAIT},
    };
    for (const Setting &setting : settings) {
        SCOPED_TRACE(setting.name);
        struct sigaction action {};
        action.sa_handler = setting.handler;
        action.sa_flags = setting.flags;
        ASSERT_EQ(sigaction(SIGCHLD, &action, nullptr), 0);

        // The no-option and default-option paths of VLIBCExecl, and VLIBCExec too, must all still
        // see the program's own exit code.
        EXPECT_EQ(VLIBCExecl("/bin/sh", 0, "-c", "exit 3", nullptr), 3);
        EXPECT_EQ(VLIBCExecl("/bin/sh", VLIBC_FORK_OPTS_DEFAULT, "-c", "exit 3", nullptr), 3);
        EXPECT_EQ(VLIBCExec("/bin/sh", "-c", "exit 4", nullptr, nullptr), 4);
        // The program ends well before the pipe is closed.
        FILE *pStream = VLIBCPopen("/bin/sh", "r", "-c", "echo $$; exit 4", nullptr);
        ASSERT_NE(pStream, nullptr);
        char szPid[32] = "";
        // The script's first line is its own pid ($$), which is used to wait until it has exited.
        ASSERT_NE(VLIBCProcFgets(szPid, sizeof(szPid), pStream), nullptr);
        WaitUntilEnded(std::atoi(szPid));
        // VLIBCPclose returns a wait status, not an exit code: exit 4 comes back encoded as 4 <<
        // 8, which is 1024.
        EXPECT_EQ(VLIBCPclose(pStream), 4 << 8);

        struct sigaction after {};
        ASSERT_EQ(sigaction(SIGCHLD, nullptr, &after), 0);
        // The runners must leave SIGCHLD as they found it; only the handler and the SA_NOCLDWAIT
        // bit are compared.
        EXPECT_EQ(after.sa_handler, setting.handler);
        EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, setting.flags & SA_NOCLDWAIT);
    }
}

// Waits up to ten seconds for a file to appear.
bool WaitForFile(const std::string &path)
{
    // Polls every 10 ms, 1000 times, and then gives up with false.
    for (int i = 0; i < 1000; ++i) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Execl, DetachedStartReturnsAtOnceAndTheProgramIsNotOurChild)
{
    TempDir dir;
    const std::string go = dir.path() + "/go";
    const std::string out = dir.path() + "/out";
    // The program waits for the test's go-ahead, so Execl must return first.
    const std::string script = "i=0; while [ ! -e '" + go +
                               "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; " + "echo $$ $PPID > '" + out +
                               ".tmp'; mv '" + out + ".tmp' '" + out + "'";
    // With VLIBC_FORK_DETACH, VLIBCExecl returns 0 without waiting for the program's status.
    EXPECT_EQ(VLIBCExecl("/bin/sh", VLIBC_FORK_DETACH, "-c", script.c_str(), nullptr), 0);
    // out can only appear after go is written, so its absence here shows the call returned before
    // the program finished.
    EXPECT_FALSE(fileExists(out));
    writeFile(go, "");
    ASSERT_TRUE(WaitForFile(out));
    std::istringstream in(readFile(out));
    pid_t pid = 0, ppid = 0;
    in >> pid >> ppid;
    ASSERT_GT(pid, 0);
    // The program's parent is some other process, and waitpid finds no such child (ECHILD), so
    // this test never has to reap it.
    EXPECT_NE(ppid, getpid());
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Runs check in a child made by VLIBCProcForkEx(options); true when it held.
bool HoldsInChild(int options, const std::function<bool()> &check)
{
    // The child runs the check and leaves through _exit, which skips the atexit handlers and the
    // gtest teardown that belong to the parent.
    const int pid = VLIBCProcForkEx(options);
    if (pid == 0) _exit(check() ? 0 : 1);
    if (pid < 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // True only for a normal exit with status 0; a crash or a signal counts as not holding.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool IsDevNull(int fd)
{
    struct stat st, null;
    // Compares device numbers with /dev/null and also requires a character device, so a regular
    // file or a pipe on the descriptor does not match.
    return fstat(fd, &st) == 0 && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev && S_ISCHR(st.st_mode);
}

// F_GETFD fails only with EBADF on a closed descriptor here, so any other result means the
// descriptor is open.
bool FdOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(ProcForkEx, EachOptionPreparesTheChild)
{
    // A descriptor above 2 that a child inherits unless an option closes it.
    vlibc::UniqueFd inherited(open("/dev/zero", O_RDONLY));  // no close-on-exec
    ASSERT_TRUE(inherited);
    const int fd = inherited.get();
    // VLIBC_TEST_VAR is the marker that VLIBC_FORK_CLEAR_ENV must drop; PATH is recorded to show a
    // cleared environment keeps it with the same value.
    setenv("VLIBC_TEST_VAR", "1", 1);
    const std::string path = getenv("PATH") ? getenv("PATH") : "";

    struct Case {
        const char *name;
        int options;
        std::function<bool()> check;
    };
    // Each row sets one option and checks only its effect; the first row shows that with no
    // option, stdout, the extra descriptor, the environment and the session are all inherited.
    const Case cases[] = {
        {"no option keeps everything", 0,
         [&] { return !IsDevNull(1) && FdOpen(fd) && getenv("VLIBC_TEST_VAR") && getsid(0) != getpid(); }},
        {"null stdio", VLIBC_FORK_NULL_STDIO, [] { return IsDevNull(0) && IsDevNull(1) && IsDevNull(2); }},
        {"close fds", VLIBC_FORK_CLOSE_FDS, [&] { return !FdOpen(fd) && FdOpen(1); }},
        {"clear env", VLIBC_FORK_CLEAR_ENV,
         [&] { return getenv("VLIBC_TEST_VAR") == nullptr && getenv("PATH") && getenv("PATH") == path; }},
        {"chdir root", VLIBC_FORK_CHDIR_ROOT,
         [] {
             // Eight bytes hold "/"; a longer working directory makes getcwd fail, which also
             // counts as not root.
             char szCwd[8];
             return getcwd(szCwd, sizeof szCwd) && std::strcmp(szCwd, "/") == 0;
         }},
        {"setsid", VLIBC_FORK_SETSID, [] { return getsid(0) == getpid(); }},
    };
    for (const Case &c : cases) EXPECT_TRUE(HoldsInChild(c.options, c.check)) << c.name;
    // The variable was set in the test process itself, so it is removed here.
    unsetenv("VLIBC_TEST_VAR");
}

TEST(ProcForkEx, ResetNiceGivesPriorityZero)
{
    // The test process's own priority stays; an intermediate child is niced.
    EXPECT_TRUE(HoldsInChild(0, [] {
        errno = 0;
        // Sets this child's nice value to 5. The reset grandchild must then see 0, while an
        // option-less grandchild inherits 5.
        if (setpriority(PRIO_PROCESS, 0, 5) != 0) return false;
        return HoldsInChild(VLIBC_FORK_RESET_NICE,
                            [] {
                                // errno is cleared because getpriority can legitimately return -1;
                                // a result of 0 together with errno 0 shows a real priority of
                                // zero.
                                errno = 0;
                                return getpriority(PRIO_PROCESS, 0) == 0 && errno == 0;
                            }) &&
               HoldsInChild(0, [] { return getpriority(PRIO_PROCESS, 0) == 5; });
    }));
}

TEST(ProcForkEx, ClearEnvWithoutPathLeavesNothing)
{
    EXPECT_TRUE(HoldsInChild(0, [] {
        // With PATH gone the cleared environment has nothing to keep, and OTHER shows that other
        // variables are dropped as well.
        unsetenv("PATH");
        setenv("OTHER", "x", 1);
        // Either a null environ or an empty list is accepted.
        return HoldsInChild(VLIBC_FORK_CLEAR_ENV, [] { return environ == nullptr || environ[0] == nullptr; });
    }));
}

TEST(ProcForkEx, DetachReturnsOneAndRunsTheRestInAGrandchild)
{
    TempDir dir;
    const std::string out = dir.path() + "/ppid";
    // With VLIBC_FORK_DETACH the code after the call runs in a grandchild, where pid is 0, while
    // the caller gets 1 instead of a pid.
    const int pid = VLIBCProcForkEx(VLIBC_FORK_DETACH);
    if (pid == 0) {
        const std::string text = std::to_string(getppid());
        // The pid is written under .tmp and then renamed, so WaitForFile never sees a partial
        // number.
        writeFile(out + ".tmp", text);
        rename((out + ".tmp").c_str(), out.c_str());
        _exit(0);
    }
    EXPECT_EQ(pid, 1);
    ASSERT_TRUE(WaitForFile(out));
    // The grandchild's parent is not the test process.
    EXPECT_NE(std::stoi(readFile(out)), getpid());
}

TEST(ProcFork, ChildRunsWithNullStandardStreams)
{
    // Even with no options, VLIBCProcFork gives the child /dev/null on descriptors 0, 1 and 2.
    const int pid = VLIBCProcFork();
    if (pid == 0) _exit(IsDevNull(0) && IsDevNull(1) && IsDevNull(2) ? 0 : 1);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Runs in a child whose priority is given first: 0 lets the default options
// be met without code in the program's child, 5 needs a priority reset there.
class DefaultOptions : public ::testing::TestWithParam<int> {};

TEST_P(DefaultOptions, ProgramRunsInRootWithOnlyPathNullStreamsAndPriorityZero)
{
    TempDir dir;
    const std::string out = dir.path() + "/report";
    // pwd, environment, what standard input and output are, the nice value.
    const std::string script =
        "{ pwd; env; readlink /proc/$$/fd/0 /proc/$$/fd/2; cut -d' ' -f19 /proc/$$/stat; "
        "[ $(ps -o sid= -p $$) -eq $$ ] && echo leader; } > '" +
        out + "'";
    const int nice = GetParam();
    // Runs in a child, so the nice value and the variable stay out of the test process.
    EXPECT_TRUE(HoldsInChild(0, [&] {
        if (setpriority(PRIO_PROCESS, 0, nice) != 0) return false;
        setenv("VLIBC_TEST_VAR", "1", 1);
        // VLIBCExec applies the default options. The report must show / as the working directory,
        // PATH but not VLIBC_TEST_VAR, /dev/null streams, nice 0 and a session leader.
        return VLIBCExec("/bin/sh", "-c", script.c_str(), nullptr, nullptr) == 0;
    }));
    const std::string text = readFile(out);
    // An rfind at position 0 checks that the text starts with pwd's "/" line.
    EXPECT_EQ(text.rfind("/\n", 0), 0u) << text;
    EXPECT_EQ(text.find("VLIBC_TEST_VAR"), std::string::npos) << text;
    EXPECT_NE(text.find("PATH="), std::string::npos) << text;
    // Both readlink lines must be directly followed by the nice field, 0, in that order.
    EXPECT_NE(text.find("/dev/null\n/dev/null\n0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("leader\n"), std::string::npos) << text;
}

// Runs once with nice 0 and once with 5, so the case without a reset and the case with one are
// both covered.
INSTANTIATE_TEST_SUITE_P(Priorities, DefaultOptions, ::testing::Values(0, 5));

// A lock file the thread holds open, inheritable apart from the lock rules.
class HeldLockFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Uses slot 2 of the lock table; TearDown closes every entry, this one included.
        pEntry_ = &VLIBCFileLockTableGet()[2];
        pEntry_->pFile = std::fopen(dir_.write("lock", "").c_str(), "r");
        ASSERT_NE(pEntry_->pFile, nullptr);
        fd_ = fileno(pEntry_->pFile);
        // fopen leaves close-on-exec off, so keeping this descriptor from the program is left to
        // the library's own handling of lock entries.
        ASSERT_FALSE(fcntl(fd_, F_GETFD) & FD_CLOEXEC);
    }
    void TearDown() override { VLIBCFileLockTableCloseAll(); }
    // A script that exits 0 when the lock file's descriptor is closed in it.
    std::string LockClosedScript() const
    {
        // The shell tests /proc/self/fd/N and exits 1 if that descriptor number is still open in
        // it.
        return "[ -e /proc/self/fd/" + std::to_string(fd_) + " ] && exit 1; exit 0";
    }

    TempDir dir_;
    VLIBC_LOCK_ENTRY *pEntry_ = nullptr;
    int fd_ = -1;
};

TEST_F(HeldLockFile, NoProgramGetsIt)
{
    const std::string script = LockClosedScript();
    // Every option set, from none to the copy and default sets, must keep the descriptor away from
    // the program.
    for (const int options : {0, VLIBC_FORK_NULL_STDIO, VLIBC_FORK_OPTS_DEFAULT, VLIBC_FORK_OPTS_COPY}) {
        EXPECT_EQ(VLIBCExecl("/bin/sh", options, "-c", script.c_str(), nullptr), 0) << options;
    }
    // Through the fork: a priority to reset needs code in the child.
    EXPECT_TRUE(HoldsInChild(0, [&] {
        return setpriority(PRIO_PROCESS, 0, 5) == 0 &&
               VLIBCExecl("/bin/sh", VLIBC_FORK_RESET_NICE, "-c", script.c_str(), nullptr) == 0;
    }));
    // VLIBCPopen is checked as well; a status of 0 means the script found the descriptor closed.
    FILE *pStream = VLIBCPopen("/bin/sh", "r", "-c", script.c_str(), nullptr);
    ASSERT_NE(pStream, nullptr);
    EXPECT_EQ(VLIBCPclose(pStream), 0);
    // The caller keeps it.
    EXPECT_NE(pEntry_->pFile, nullptr);
    // The caller's own descriptor is still open after all the runs.
    EXPECT_NE(fcntl(fd_, F_GETFD), -1);
}

// A script owned by uid:gid in a directory everyone may enter.
class OwnerCreds : public ::testing::Test {
protected:
    void SetUp() override
    {
        // chown and the identity switch need root. The directory is opened to everyone so the
        // switched user can reach the script.
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    }
    std::string Script(const char *szName, const std::string &body, uid_t uid, gid_t gid)
    {
        // The shebang line lets the file be run directly as the program.
        const std::string path = dir.write(szName, "#!/bin/sh\n" + body + "\n");
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }
    TempDir dir;
};

TEST_F(OwnerCreds, ExeclRunsTheProgramAsItsOwner)
{
    // Exits 7 only when the uid and the whole group list are 65534, and 1 otherwise; 7 cannot come
    // from a start failure, which gives 255.
    const std::string script = Script("whoami",
                                      "[ \"$(id -u)\" = 65534 ] && [ \"$(id -G)\" = 65534 ] && exit 7; exit 1", kNobody,
                                      kNogroup);
    EXPECT_EQ(VLIBCExecl(script.c_str(), VLIBC_EXEC_OWNER_CREDS, nullptr), 7);
    // The same run with descriptor closing added, so the closing and the identity switch must work
    // together.
    EXPECT_EQ(VLIBCExecl(script.c_str(), VLIBC_EXEC_OWNER_CREDS | VLIBC_FORK_CLOSE_FDS, nullptr), 7);
    // Without the option the caller's identity is kept.
    EXPECT_EQ(VLIBCExecl(script.c_str(), 0, nullptr), 1);
    // The switch happens only in the child.
    EXPECT_EQ(geteuid(), 0u);
}

TEST_F(OwnerCreds, UnknownOwnerEndsTheChildWithoutRunningTheProgram)
{
    const std::string marker = dir.path() + "/ran";
    // The owner 54321 is expected to have no account, per the log line checked below.
    const std::string script = Script("orphan", "touch '" + marker + "'", 54321, 0);
    // Captures the syslog lines of the lambda's run, with its return value as exitCode; 0 there
    // means VLIBCExecl returned 255.
    const PrivateSyslogRun run = RunWithPrivateSyslog(
        [&] { return VLIBCExecl(script.c_str(), VLIBC_EXEC_OWNER_CREDS, nullptr) == 255 ? 0 : 1; });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(fileExists(marker));
    EXPECT_NE(run.find("ERROR: getpwuid(54321) [UID not found]"), nullptr);
}

TEST_F(OwnerCreds, GroupFailureInTheChildIsLoggedByTheParent)
{
    const std::string marker = dir.path() + "/ran";
    const std::string script = Script("prog", "touch '" + marker + "'", kNobody, kNogroup);
    // An effective-only identity may not set groups: the child's switch fails.
    const PrivateSyslogRun run = RunWithPrivateSyslog([&] {
        // -1 leaves the real and saved ids as they are; returning 2 marks a failed setup apart
        // from a wrong result, which gives 1.
        if (setresgid(-1, kNogroup, -1) != 0 || setresuid(-1, kNobody, -1) != 0) return 2;
        return VLIBCExecl(script.c_str(), VLIBC_EXEC_OWNER_CREDS, nullptr) == 255 ? 0 : 1;
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(fileExists(marker));
    // The log names the owner found for uid 65534, followed by errno's text.
    const SyslogLine *pLine = run.find("ERROR: initgroups(nobody, 65534) [Operation not permitted]");
    ASSERT_NE(pLine, nullptr);
    // The message goes to the auth facility at error priority.
    EXPECT_EQ(pLine->facility | pLine->priority, LOG_AUTH | LOG_ERR);
}

}  // namespace
