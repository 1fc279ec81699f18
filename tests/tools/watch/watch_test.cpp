#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/updater_report.h"
#include "progress_watch.h"
#include "support/case_name.h"
#include "support/spawn_to_file.h"
#include "support/temp_dir.h"
#include "updater/result.h"
#include "vlibc/keyvalue.h"
#include "vlibc/raii.h"

namespace {

using namespace std::chrono_literals;

// How often a process has gone to sleep of its own accord so far.
long VoluntarySwitches(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string key; status >> key;) {
        long count = 0;
        if (key == "voluntary_ctxt_switches:" && status >> count) return count;
    }
    return -1;
}

struct RecordCase {
    const char *name;
    std::string text;
    bool valid;
    char letter;
    int value;
    bool final;
    int status;
};

const RecordCase kRecords[] = {
    {"running", "P:40:      ", true, 'P', 40, false, 0},
    {"payload_full", "C:100:  ", true, 'C', 100, false, 0},
    {"done", "R:0:      ", true, 'R', 0, true, 0},
    {"done_s", "S:0:      ", true, 'S', 0, true, 0},
    {"done_left_over_tail", "R:0:      -16:  ", true, 'R', 0, true, 0},
    {"option_error_is_minus_one", "A:-21:      ", true, 'A', -21, true, 255},
    {"flash_failure_21", "P:-21:      ", true, 'P', -21, true, 21},
    {"check_failure", "A:-16:      ", true, 'A', -16, true, 16},
    {"cannot_return_after_success", "R:-2:      ", true, 'R', -2, true, 2},
    {"empty", "", false, 0, 0, false, 0},
    {"no_value", "P::    ", false, 0, 0, false, 0},
    {"sign_only", "P:-:    ", false, 0, 0, false, 0},
    {"no_second_colon", "P:40", false, 0, 0, false, 0},
    {"long_letter", "PP:40:", false, 0, 0, false, 0},
    {"beyond_32_bits", "P:99999999999:", false, 0, 0, false, 0},
};

class Record : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Record, ParsedAndJudged)
{
    const RecordCase &c = GetParam();
    WATCH_RECORD r{};
    ASSERT_EQ(WatchParseRecord(c.text.data(), static_cast<int>(c.text.size()), &r), c.valid);
    if (!c.valid) return;
    EXPECT_EQ(r.letter, c.letter);
    EXPECT_EQ(r.value, c.value);
    int status = -1;
    EXPECT_EQ(WatchRecordIsFinal(r, &status), c.final);
    if (c.final) {
        EXPECT_EQ(status, c.status);
    }
}

INSTANTIATE_TEST_SUITE_P(Progress, Record, ::testing::ValuesIn(kRecords), CaseName());

// The watcher's own statuses never read as a result of the updater.
TEST(WatchStatus, OwnStatusesAreNotResultCodes)
{
    for (const UPDT_RESULT_INFO &result : kUpdtResults) {
        EXPECT_NE(result.code & 0xFF, WATCH_EXIT_USAGE) << result.szName;
        EXPECT_NE(result.code & 0xFF, WATCH_EXIT_NO_RESULT) << result.szName;
        EXPECT_NE(result.code & 0xFF, WATCH_EXIT_INPUT) << result.szName;
    }
}

// The built watcher, run as a person would, with its output in a file.
class Watcher {
public:
    explicit Watcher(std::vector<std::string> args, const std::string &outPath) : outPath_(outPath)
    {
        args.insert(args.begin(), UPDATER_WATCH_BIN);
        pid_ = SpawnToFile(args, outPath);
    }
    ~Watcher()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;

    bool started() const { return pid_ > 0; }
    // True while it runs; false once it has ended (its status is kept).
    bool running()
    {
        if (pid_ <= 0) return false;
        if (waitpid(pid_, &status_, WNOHANG) != pid_) return true;
        pid_ = -1;
        return false;
    }
    // Waits up to 10 s for the end; the exit status, or -1 when it did not end.
    int exitStatus()
    {
        for (int i = 0; i < 1000 && running(); ++i) std::this_thread::sleep_for(10ms);
        if (running()) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 1000 + WTERMSIG(status_);
    }
    void signal(int signo) { kill(pid_, signo); }
    pid_t pid() const { return pid_; }
    std::string output() const { return readFile(outPath_); }
    // The most memory its program has held so far, in KiB (-1 once it ended).
    long peakResidentKb() const
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string key; status >> key;) {
            long kb = 0;
            if (key == "VmHWM:" && status >> kb) return kb;
        }
        return -1;
    }

private:
    std::string outPath_;
    pid_t pid_ = -1;
    int status_ = 0;
};

// The built watcher with its standard output on a terminal (a raw
// pseudo-terminal: no line feed turned into two characters): what it drew,
// and its exit status in *pStatus.
std::string RunOnTerminal(const std::vector<std::string> &args, int *pStatus)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "(no pseudo-terminal)";
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave < 0 || tcgetattr(slave, &raw) != 0) return "(no pseudo-terminal)";
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::vector<std::string> argv = {UPDATER_WATCH_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (std::string &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, STDOUT_FILENO);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    close(slave);
    // Read while it runs, so that it never waits for room on the terminal.
    std::string drawn;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof(buf))) > 0;) drawn.append(buf, static_cast<size_t>(n));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    *pStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return drawn;
}

class Watch : public ::testing::Test {
protected:
    std::string progress() const { return dir.path() + "/update.progress"; }
    std::string message() const { return dir.path() + "/update.message"; }
    std::string history() const { return dir.path() + "/kavoupdate.log"; }
    std::vector<std::string> args(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> a = {"-m", message(), "-l", history()};
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back(progress());
        return a;
    }
    // A record as the updater writes it: in place, under the exclusive lock.
    void record(char letter, int value) const
    {
        char text[24];
        std::snprintf(text, sizeof(text), "%c:%d:      ", letter, value);
        ASSERT_EQ(UPDTFileWriteLocked(progress().c_str(), text), 0);
    }
    // Waits up to 10 s for the watcher to show a line.
    static bool shows(Watcher &w, const std::string &line)
    {
        for (int i = 0; i < 1000; ++i) {
            if (w.output().find(line + "\n") != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Appended in one write, as the updater appends its history: a file
    // rewritten whole would be seen empty for a moment and read again from
    // its start, like a history that was rotated.
    void historyLine(const std::string &text) const
    {
        const std::string line = "2026/12/13 05:00:00\t" + text + "\n";
        vlibc::UniqueFd fd(open(history().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd);
        ASSERT_EQ(write(fd.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    TempDir dir;
    TempDir outDir;
    std::string out = outDir.path() + "/out";
};

// A process to follow: "sh -c" that waits until the test lets it go, then
// writes records as the updater would, and ends.
class FollowedProcess {
public:
    FollowedProcess(const std::string &script, const std::string &go)
        : pid_(SpawnToFile({"/bin/sh", "-c", "while [ ! -e '" + go + "' ]; do sleep 0.02; done; " + script},
                           "/dev/null"))
    {}
    ~FollowedProcess()
    {
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    FollowedProcess(const FollowedProcess &) = delete;
    FollowedProcess &operator=(const FollowedProcess &) = delete;
    std::string pid() const { return std::to_string(pid_); }

private:
    pid_t pid_;
};

TEST_F(Watch, FollowsARunFromStartToEndAndEndsWithItsResult)
{
    historyLine("an earlier run");
    Watcher w(args(), out);
    ASSERT_TRUE(w.started());
    ASSERT_TRUE(shows(w, "waiting for a record in " + progress() + " (no such file yet)")) << w.output();
    // Each step, and the lines it must show once the watcher has seen it.
    struct Step {
        std::function<void()> act;
        std::vector<std::string> lines;
    };
    // One bar for the whole run: the checks take its first 10 %, the flash
    // stage the next 50 %, the payload the last 40 %.
    const std::vector<Step> steps = {
        {[&] { historyLine("Start of the update..."); }, {"history: 2026/12/13 05:00:00\tStart of the update..."}},
        {[&] { record('A', 10); }, {"A checks               [..............................]   1%  stage at 10%"}},
        {[&] { record('P', 0); }, {"P flash update         [###...........................]  10%  stage at 0%"}},
        {[&] { record('P', 40); }, {"P flash update         [#########.....................]  30%  stage at 40%"}},
        {[&] { record('P', 100); }, {"P flash update         [##################............]  60%  stage at 100%"}},
        {[&] { record('C', 0); }, {"C copying the payload  [##################............]  60%  stage at 0%"}},
        {[&] {
             VLIBCFileSetKeyValue(message().c_str(), "extramsg", "Shown to the user", "%s=\"%s\"\n");
             record('C', 70);
         },
         {"message: Shown to the user", "C copying the payload  [##########################....]  88%  stage at 70%"}},
        {[&] { record('C', 100); }, {"C copying the payload  [##############################] 100%  stage at 100%"}},
        {[&] {
             historyLine("Congratulations!! The update has been completed!!");
             record('R', 0);
         },
         {"history: 2026/12/13 05:00:00\tCongratulations!! The update has been completed!!",
          "R done                 [##############################] 100%  finished", "the update run succeeded"}},
    };
    size_t at = 0;
    for (const Step &step : steps) {
        ASSERT_TRUE(w.running()) << w.output();
        step.act();
        for (const auto &line : step.lines) {
            ASSERT_TRUE(shows(w, line)) << line << "\n" << w.output();
            const size_t found = w.output().find(line + "\n", at);
            ASSERT_NE(found, std::string::npos) << "out of order: " << line << "\n" << w.output();
            at = found + line.size();
        }
    }
    EXPECT_EQ(w.exitStatus(), 0);
    EXPECT_EQ(w.output().find("an earlier run"), std::string::npos) << "only lines added while it watches";
}

// A record is read under a shared lock: while a writer holds the file, the
// watcher does not act on what it may be half-way through writing.
TEST_F(Watch, ReadsUnderTheWritersLock)
{
    record('P', 60);
    Watcher w(args(), out);
    std::this_thread::sleep_for(200ms);
    {
        const int fd = open(progress().c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        ASSERT_EQ(pwrite(fd, "P:-16:      ", 12, 0), 12);
        std::this_thread::sleep_for(400ms);
        EXPECT_TRUE(w.running()) << w.output();
        close(fd);
    }
    EXPECT_EQ(w.exitStatus(), 16);
    EXPECT_NE(w.output().find("P flash update         [############..................]  40%  failed with -16\n"
                              "result 16 (UPDT_ERR_INSTALL_IMAGES: the boot images cannot be installed)\n"),
              std::string::npos)
        << w.output();
}

struct WaitCase {
    const char *name;
    void (*prepare)(const std::string &progress);
};

// Where the updater will still write a record: no file yet, an empty one,
// a run under way.
const WaitCase kWaits[] = {
    {"file_never_appears", [](const std::string &) {}},
    {"empty_file", [](const std::string &p) { writeFile(p, ""); }},
    {"never_final", [](const std::string &p) { writeFile(p, "C:70:      "); }},
};

class WatchWaits : public Watch, public ::testing::WithParamInterface<WaitCase> {};

// It keeps waiting, and Ctrl-C ends it with the cursor on a fresh line.
TEST_P(WatchWaits, UntilCtrlC)
{
    GetParam().prepare(progress());
    Watcher w(args(), out);
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(w.running()) << w.output();
    w.signal(SIGINT);
    EXPECT_EQ(w.exitStatus(), 128 + SIGINT);
    const std::string text = w.output();
    EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
}

INSTANTIATE_TEST_SUITE_P(Progress, WatchWaits, ::testing::ValuesIn(kWaits), CaseName());

// A missing file is said to be missing (below); an empty one, the updater's
// first record not written into it yet, only waited for.
TEST_F(Watch, AnEmptyFileIsWaitedFor)
{
    writeFile(progress(), "");
    Watcher w(args(), out);
    EXPECT_TRUE(shows(w, "waiting for a record in " + progress())) << w.output();
    EXPECT_EQ(w.output(), "waiting for a record in " + progress() + "\n");
}

struct UnusableCase {
    const char *name;
    void (*prepare)(const std::string &progress);
    const char *problem;
};

// What cannot hold a record: a watcher without a process to follow says
// what is wrong and ends; one that follows a process says it and goes on
// until the process ends.
const UnusableCase kUnusable[] = {
    {"directory", [](const std::string &p) { mkdir(p.c_str(), 0700); }, " is not a regular file (a directory)"},
    {"fifo_planted", [](const std::string &p) { mkfifo(p.c_str(), 0600); }, " is not a regular file (a FIFO)"},
    {"symbolic_link", [](const std::string &p) { symlink("/etc/passwd", p.c_str()); },
     " is not a regular file (a symbolic link)"},
    {"random_bytes", [](const std::string &p) { writeFile(p, std::string("\x8f\x03Z\xe1\0\x7f:9", 8)); },
     " holds no progress record"},
    {"text", [](const std::string &p) { writeFile(p, "garbage"); }, " holds no progress record"},
};

class WatchUnusable : public Watch, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(WatchUnusable, IsSaid)
{
    GetParam().prepare(progress());
    {
        Watcher w(args(), out);
        EXPECT_EQ(w.exitStatus(), WATCH_EXIT_INPUT) << w.output();
        EXPECT_EQ(w.output(), "updater-watch: " + progress() + GetParam().problem + "\n");
    }
    const std::string go = dir.path() + "/go";
    FollowedProcess updater("exit 3", go);
    Watcher w(args({"-p", updater.pid()}), out);
    EXPECT_TRUE(shows(w, progress() + GetParam().problem)) << w.output();
    writeFile(go, "");
    EXPECT_EQ(w.exitStatus(), WATCH_EXIT_NO_RESULT) << w.output();
    EXPECT_EQ(w.output().find("waiting for a record"), std::string::npos) << w.output();
}

INSTANTIATE_TEST_SUITE_P(Progress, WatchUnusable, ::testing::ValuesIn(kUnusable), CaseName());

TEST_F(Watch, NoSuchProcessIsSaid)
{
    // A process that has ended and been waited for: its pid is free.
    const pid_t gone = SpawnToFile({"/bin/true"}, "/dev/null");
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    record('R', 0);
    Watcher w(args({"-p", std::to_string(gone)}), out);
    EXPECT_EQ(w.exitStatus(), WATCH_EXIT_INPUT);
    EXPECT_EQ(w.output(),
              "updater-watch: no process " + std::to_string(gone) + " (it has ended already, or never was)\n");
}

// It sleeps until a file changes instead of looking every few milliseconds,
// and wakes at once when the record changes.
TEST_F(Watch, WakesOnTheFilesChange)
{
    record('P', 10);
    Watcher w(args(), out);
    ASSERT_TRUE(shows(w, "P flash update         [####..........................]  15%  stage at 10%")) << w.output();
    std::this_thread::sleep_for(100ms);
    const long before = VoluntarySwitches(w.pid());
    std::this_thread::sleep_for(2s);
    const long idle = VoluntarySwitches(w.pid()) - before;
    EXPECT_LE(idle, 6) << "wake-ups in 2 s with nothing changed";
    for (const int value : {30, 40, 60}) {
        record('P', value);
        const auto written = std::chrono::steady_clock::now();
        ASSERT_TRUE(shows(w, "stage at " + std::to_string(value) + "%")) << w.output();
        EXPECT_LT(std::chrono::steady_clock::now() - written, 500ms) << value;
    }
}

TEST_F(Watch, WithoutAProcessAFinalRecordThereIsTheLastRunsResult)
{
    record('A', -21);
    ASSERT_EQ(VLIBCFileSetKeyValue(message().c_str(), "extramsg", "Refused", "%s=\"%s\"\n"), 1);
    Watcher w(args(), out);
    EXPECT_EQ(w.exitStatus(), 255);
    EXPECT_NE(w.output().find("message: Refused\nresult 255 (UPDT_FAILED: option error)\n"), std::string::npos)
        << w.output();
}

// A final record's result names the one cause its letter and code select.
TEST(RecordMeaning, TheLetterSelectsTheCause)
{
    const struct {
        char letter;
        int value;
        const char *meaning;
    } cases[] = {
        {'A', -21, "UPDT_FAILED: option error"},
        {'A', -16, "UPDT_ERR_NO_SPACE: no room on the system partition or on the data volumes"},
        {'P', -16, "UPDT_ERR_INSTALL_IMAGES: the boot images cannot be installed"},
        {'P', -21, "UPDT_ERR_FLASH: BIOS, boot partition, verification or factory partition failure"},
        {'R', -2, "UPDT_ERR_RETURN_CWD: the directory the update run started in cannot be re-entered at its end"},
        {'A', -77, ""},
        {'P', 40, ""},
    };
    for (const auto &c : cases) EXPECT_EQ(UPDTRecordMeaning(c.letter, c.value), c.meaning) << c.letter << c.value;
}

// On a terminal the record's line is redrawn in place, the other lines go
// above it, and the result is the last line, below it.
TEST_F(Watch, OnATerminalTheResultIsDrawnLast)
{
    record('A', -21);
    ASSERT_EQ(VLIBCFileSetKeyValue(message().c_str(), "extramsg", "Refused", "%s=\"%s\"\n"), 1);
    int status = -1;
    const std::string drawn = RunOnTerminal(args(), &status);
    EXPECT_EQ(status, 255);
    const std::string record = "A checks               [..............................]   0%  failed with -21\033[K";
    EXPECT_EQ(drawn,
              "\r" + record + "\r\033[Kmessage: Refused\n" + record + "\nresult 255 (UPDT_FAILED: option error)\n");
}


// The bar never falls within a run: a lower value of the same stage and the
// next stage's start keep its place, a failure leaves it where the run
// stopped; the record after a run's end starts the next run's bar.
TEST_F(Watch, TheBarRisesAcrossStagesAndStaysWhereTheRunStopped)
{
    record('P', 90);
    Watcher w(args(), out);
    ASSERT_TRUE(shows(w, "P flash update         [################..............]  55%  stage at 90%")) << w.output();
    const struct {
        char letter;
        int value;
        const char *line;
    } steps[] = {
        {'P', 70, "P flash update         [################..............]  55%  stage at 70%"},
        {'C', 0, "C copying the payload  [##################............]  60%  stage at 0%"},
        {'C', -26,
         "C copying the payload  [##################............]  60%  failed with -26\n"
         "result 26 (UPDT_ERR_PAYLOAD: the root-file-system archive or its checksum cannot be staged)"},
    };
    for (const auto &step : steps) {
        record(step.letter, step.value);
        EXPECT_TRUE(shows(w, step.line)) << w.output();
    }
    EXPECT_EQ(w.exitStatus(), 26);

    const std::string go = dir.path() + "/go";
    FollowedProcess updater("printf 'A:10:      ' > '" + progress() + "'; sleep 0.5; printf 'P:-19:      ' > '" +
                                progress() + "'",
                            go);
    record('R', 0);
    Watcher next(args({"-p", updater.pid()}), out);
    ASSERT_TRUE(shows(next, "R done                 [##############################] 100%  finished"));
    writeFile(go, "");
    EXPECT_TRUE(shows(next, "A checks               [..............................]   1%  stage at 10%"));
    EXPECT_TRUE(shows(next, "P flash update         [..............................]   1%  failed with -19"));
    EXPECT_EQ(next.exitStatus(), 19) << next.output();
}

TEST_F(Watch, WithAProcessTheLastRunsFinalRecordIsNotTaken)
{
    struct Case {
        const char *script;
        int status;
        const char *tail;
    } cases[] = {
        {"exit 3", WATCH_EXIT_NO_RESULT, ") ended without a final progress record\n"},
        {"printf 'P:-16:      ' > '%s'; exit 16", 16, "result 16 (UPDT_ERR_INSTALL_IMAGES"},
        {"printf 'R:0:      ' > '%s'; exit 0", 0, "the update run succeeded\n"},
    };
    const std::string go = dir.path() + "/go";
    for (const Case &c : cases) {
        char script[512];
        std::snprintf(script, sizeof(script), c.script, progress().c_str());
        unlink(go.c_str());
        record('R', 0);
        FollowedProcess updater(script, go);
        Watcher w(args({"-p", updater.pid()}), out);
        // The last run's record is shown first; then the process goes on.
        EXPECT_TRUE(shows(w, "R done                 [##############################] 100%  finished")) << w.output();
        writeFile(go, "");
        EXPECT_EQ(w.exitStatus(), c.status) << c.script << "\n" << w.output();
        EXPECT_NE(w.output().find(c.tail), std::string::npos) << c.script << "\n" << w.output();
    }
}

// A progress file another user made (writing "R:0" into it, say) is not
// believed: the watcher says so, and a followed process that ends without a
// record of root's ends the watch with 66, not with the forged success.
TEST_F(Watch, ARecordFileThatIsNotRootsIsNotTrusted)
{
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    writeFile(progress(), "R:0:      ");
    ASSERT_EQ(chown(progress().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::string go = dir.path() + "/go";
    FollowedProcess updater("exit 21", go);
    Watcher w(args({"-p", updater.pid()}), out);
    EXPECT_TRUE(shows(w, progress() + " belongs to uid " + std::to_string(nobody->pw_uid) +
                             ", not root: its records are not trusted"))
        << w.output();
    writeFile(go, "");
    EXPECT_EQ(w.exitStatus(), WATCH_EXIT_NO_RESULT) << w.output();
    EXPECT_EQ(w.output().find("succeeded"), std::string::npos) << w.output();
}

// Another process keeps the progress file's lock for good: the watcher of a
// process still ends soon after it, with the record the run left by
// replacing the file, or 66 when it left none.
TEST_F(Watch, ALockKeptForGoodDoesNotHoldTheWatcher)
{
    const struct {
        const char *script;
        int status;
    } cases[] = {
        {"printf 'P:-12:      ' > '%s.new'; mv '%s.new' '%s'; exit 12", 12},
        {"exit 12", WATCH_EXIT_NO_RESULT},
    };
    const std::string go = dir.path() + "/go";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        unlink(go.c_str());
        record('R', 0);
        const int held = open(progress().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        char script[512];
        std::snprintf(script, sizeof(script), c.script, progress().c_str(), progress().c_str(), progress().c_str());
        {
            FollowedProcess updater(script, go);
            Watcher w(args({"-p", updater.pid()}), out);
            EXPECT_TRUE(shows(w, progress() + " is kept locked by another process: read without the lock"))
                << w.output();
            EXPECT_TRUE(shows(w, "R done                 [##############################] 100%  finished"))
                << w.output();
            writeFile(go, "");
            EXPECT_EQ(w.exitStatus(), c.status) << w.output();
        }
        close(held);
    }
}

// What another user can make a message or history line: hundreds of MB on
// one line. The watcher reads a few KiB of a line and stays small.
TEST_F(Watch, LongLinesAreReadBounded)
{
    writeFile(message(), "extramsg=\"" + std::string(200 * 1024 * 1024, 'x') + "\"\n");
    writeFile(history(), "");
    const std::string go = dir.path() + "/go";
    FollowedProcess updater("exit 0", go);
    Watcher w(args({"-p", updater.pid()}), out);
    ASSERT_TRUE(shows(w, "waiting for a record in " + progress() + " (no such file yet)")) << w.output().substr(0, 200);
    historyLine(std::string(20 * 1024 * 1024, 'y'));
    historyLine("Start of the update...");
    EXPECT_TRUE(shows(w, "history: 2026/12/13 05:00:00\tStart of the update...")) << w.output().substr(0, 200);
    const long peakKb = w.peakResidentKb();
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, 16 * 1024) << "KiB";
    writeFile(go, "");
    EXPECT_EQ(w.exitStatus(), WATCH_EXIT_NO_RESULT);
    EXPECT_LT(w.output().size(), 32u * 1024) << "lines are shown cut";
}

// The updater's jobs that write no progress record: the watcher says so
// instead of waiting for one, and ends with 66 when the job ends.
TEST_F(Watch, JobsWithoutARecordAreSaidToWriteNone)
{
    const std::string go = dir.path() + "/go";
    for (const std::vector<std::string> &job :
         std::vector<std::vector<std::string>>{{"-h"}, {"-p"}, {"-k", "pre"}, {"-f", "/tmp/boot"}}) {
        SCOPED_TRACE(job[0]);
        unlink(go.c_str());
        unlink(progress().c_str());
        std::vector<std::string> argv = {"/bin/sh", "-c", "while [ ! -e '" + go + "' ]; do sleep 0.02; done",
                                         "./updater"};
        argv.insert(argv.end(), job.begin(), job.end());
        const pid_t pid = SpawnToFile(argv, "/dev/null");
        ASSERT_GT(pid, 0);
        Watcher w(args({"-p", std::to_string(pid)}), out);
        EXPECT_TRUE(shows(w, "the updater's job " + job[0] + " writes no progress record")) << w.output();
        writeFile(go, "");
        waitpid(pid, nullptr, 0);
        EXPECT_EQ(w.exitStatus(), WATCH_EXIT_NO_RESULT);
        EXPECT_NE(w.output().find(") ended; its job " + job[0] + " writes no progress record\n"), std::string::npos)
            << w.output();
        EXPECT_EQ(w.output().find("waiting for a record"), std::string::npos) << w.output();
    }
}

// A usage error names the wrong argument, then the usage line.
TEST_F(Watch, UsageErrors)
{
    const struct {
        std::vector<std::string> args;
        const char *said;
    } cases[] = {
        {{"-p", "0"}, "-p takes a process id (a number above 0), not \"0\""},
        {{"-p", "12x"}, "-p takes a process id (a number above 0), not \"12x\""},
        {{"-q"}, "unknown option -q"},
        {{"--quiet"}, "unknown option --quiet"},
        {{"one", "two"}, "one progress file only: \"two\" is one argument too many"},
        {{"-m"}, "option -m needs an argument"},
    };
    for (const auto &c : cases) {
        Watcher w(c.args, out);
        EXPECT_EQ(w.exitStatus(), WATCH_EXIT_USAGE) << c.said;
        EXPECT_EQ(w.output(), std::string("updater-watch: ") + c.said +
                                  "\nusage: updater-watch [-p PID] [-m MESSAGE-FILE] [-l HISTORY-LOG] [PROGRESS-FILE]\n"
                                  "(updater-watch --help says more)\n");
    }
    Watcher help({"--help"}, out);
    EXPECT_EQ(help.exitStatus(), 0);
    EXPECT_EQ(help.output().find("usage: updater-watch [-p PID]"), 0u) << help.output();
}

}  // namespace
