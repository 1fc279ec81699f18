#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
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

namespace {

using namespace std::chrono_literals;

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
    std::string output() const { return readFile(outPath_); }

private:
    std::string outPath_;
    pid_t pid_ = -1;
    int status_ = 0;
};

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
    void historyLine(const std::string &text) const
    {
        const std::string old = fileExists(history()) ? readFile(history()) : "";
        writeFile(history(), old + "2026/12/13 05:00:00\t" + text + "\n");
    }
    TempDir dir;
    TempDir outDir;
    std::string out = outDir.path() + "/out";
};

TEST_F(Watch, FollowsARunFromStartToEndAndEndsWithItsResult)
{
    historyLine("an earlier run");
    Watcher w(args(), out);
    ASSERT_TRUE(w.started());
    ASSERT_TRUE(shows(w, "waiting for a record in " + progress())) << w.output();
    // Each step, and the lines it must show once the watcher has seen it.
    struct Step {
        std::function<void()> act;
        std::vector<std::string> lines;
    };
    const std::vector<Step> steps = {
        {[&] { historyLine("Start of the update..."); }, {"history: 2026/12/13 05:00:00\tStart of the update..."}},
        {[&] { record('A', 10); }, {"A checks               [###...........................]  10%"}},
        {[&] { record('P', 0); }, {"P flash update         [..............................]   0%"}},
        {[&] { record('P', 40); }, {"P flash update         [############..................]  40%"}},
        {[&] { record('P', 100); }, {"P flash update         [##############################] 100%"}},
        {[&] { record('C', 0); }, {"C copying the payload  [..............................]   0%"}},
        {[&] {
             VLIBCFileSetKeyValue(message().c_str(), "extramsg", "Shown to the user", "%s=\"%s\"\n");
             record('C', 70);
         },
         {"message: Shown to the user", "C copying the payload  [#####################.........]  70%"}},
        {[&] { record('C', 100); }, {"C copying the payload  [##############################] 100%"}},
        {[&] {
             historyLine("Congratulations!! The update has been completed!!");
             record('R', 0);
         },
         {"history: 2026/12/13 05:00:00\tCongratulations!! The update has been completed!!",
          "R done                 [..............................]   0%", "the update run succeeded"}},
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
    EXPECT_NE(w.output().find("P flash update         failed with -16\nresult 16 (UPDT_ERR_INSTALL_IMAGES: "),
              std::string::npos)
        << w.output();
}

struct WaitCase {
    const char *name;
    void (*prepare)(const std::string &progress);
};

const WaitCase kWaits[] = {
    {"file_never_appears", [](const std::string &) {}},
    {"never_final", [](const std::string &p) { writeFile(p, "C:70:      "); }},
    {"fifo_planted", [](const std::string &p) { mkfifo(p.c_str(), 0600); }},
    {"not_a_record", [](const std::string &p) { writeFile(p, "garbage"); }},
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

TEST_F(Watch, WithoutAProcessAFinalRecordThereIsTheLastRunsResult)
{
    record('A', -21);
    ASSERT_EQ(VLIBCFileSetKeyValue(message().c_str(), "extramsg", "Refused", "%s=\"%s\"\n"), 1);
    Watcher w(args(), out);
    EXPECT_EQ(w.exitStatus(), 255);
    EXPECT_NE(w.output().find("message: Refused\nresult 255 (UPDT_FAILED: option error"), std::string::npos)
        << w.output();
}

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
        EXPECT_TRUE(shows(w, "R done                 [..............................]   0%")) << w.output();
        writeFile(go, "");
        EXPECT_EQ(w.exitStatus(), c.status) << c.script << "\n" << w.output();
        EXPECT_NE(w.output().find(c.tail), std::string::npos) << c.script << "\n" << w.output();
    }
}

TEST_F(Watch, UsageErrors)
{
    for (const auto &bad :
         std::vector<std::vector<std::string>>{{"-p", "0"}, {"-p", "12x"}, {"-q"}, {"one", "two"}, {"-m"}}) {
        Watcher w(bad, out);
        EXPECT_EQ(w.exitStatus(), WATCH_EXIT_USAGE) << bad[0];
        EXPECT_NE(w.output().find("usage: updater-watch"), std::string::npos);
    }
    Watcher help({"--help"}, out);
    EXPECT_EQ(help.exitStatus(), 0);
}

}  // namespace
