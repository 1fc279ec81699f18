#include "progress_watch.h"

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "updater/progress_record.h"
#include "updater/result.h"
#include "vlibc/keyvalue.h"
#include "vlibc/raii.h"

namespace {

constexpr const char *kUsage =
    "usage: updater-watch [-p PID] [-m MESSAGE-FILE] [-l HISTORY-LOG] [PROGRESS-FILE]\n"
    "Follows an update run: the stage and its progress from PROGRESS-FILE\n"
    "(default /tmp/update.progress), the \"extramsg\" of MESSAGE-FILE (default\n"
    "/tmp/update.message) and the lines added to HISTORY-LOG (default\n"
    "/var/log/kavoupdate.log). Ends with the run's result when the record is final\n"
    "(R or S with 0, or a negative value); with -p also when that process ends\n"
    "(status 66 if it left no final record). Status 64: usage error; 130: Ctrl-C.\n";

constexpr int kPollMs = 100;
constexpr int kBarWidth = 30;
// A lock on the progress file that no writer lets go of for this many rounds
// is held by someone who never will: the record is read without it.
constexpr int kLockedRounds = 10;
// A followed process that has not started the updater's program after this
// many rounds is taken for an update run.
constexpr int kJobRounds = 10;
// What is read of the files another user may fill: a message or history line
// is cut at kLineMax bytes, the message file read up to kMessageFileMax bytes,
// the history log up to kHistoryRoundMax new bytes a round (kept are only
// the kLineMax bytes of the line being read).
constexpr size_t kLineMax = 4096;
constexpr size_t kMessageFileMax = size_t{64} * 1024;
constexpr size_t kHistoryRoundMax = size_t{4} * 1024 * 1024;

// Whether the updater's option takes an argument.
bool TakesArgument(char option)
{
    const char *p = std::strchr(UPDT_OPTION_STRING, option);
    return option != ':' && p != nullptr && p[1] == ':';
}

volatile std::sig_atomic_t gStopSignal = 0;

void OnStopSignal(int signo) { gStopSignal = signo; }

// What the watcher last read of the progress file.
struct ProgressState {
    std::optional<WATCH_RECORD> record;
    struct timespec mtime {};
    bool readable = false;   // the file is there and could be read under the lock
    uid_t foreignOwner = 0;  // the owner of a file that is not root's (its record is not trusted)
};

bool SameRecord(const std::optional<WATCH_RECORD> &a, const std::optional<WATCH_RECORD> &b)
{
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->letter == b->letter && a->value == b->value);
}

bool SameTime(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The record at the start of the file, read under a shared lock so that a
// writer's record is never seen half written. A file that is not a regular
// file (a FIFO planted in /tmp) is never waited on, and one that is not
// root's is not believed. A lock held by a writer only postpones the read to
// the next round, unless blWithoutLock: then it is read anyway.
std::optional<ProgressState> ReadProgress(const std::string &path, bool blWithoutLock = false)
{
    ProgressState state;
    vlibc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return state;
    if (st.st_uid != 0) {
        state.foreignOwner = st.st_uid;
        return state;
    }
    const bool blLocked = ::flock(fd.get(), LOCK_SH | LOCK_NB) == 0;
    if (!blLocked && !blWithoutLock) return std::nullopt;
    char buf[64];
    const ssize_t n = ::pread(fd.get(), buf, sizeof(buf) - 1, 0);
    if (blLocked) ::flock(fd.get(), LOCK_UN);
    if (n < 0) return state;
    state.readable = true;
    state.mtime = st.st_mtim;
    WATCH_RECORD record;
    if (WatchParseRecord(buf, static_cast<int>(n), &record)) state.record = record;
    return state;
}

const char *StageName(char letter)
{
    for (const UPDT_STAGE_INFO &stage : kUpdtStages) {
        if (stage.letter == letter) return stage.szName;
    }
    return "unknown stage";
}

std::string ResultText(int status)
{
    if (status == 0) return "the update run succeeded";
    const std::string meaning = UPDTResultMeaning(status);
    return "result " + std::to_string(status) + (meaning.empty() ? "" : " (" + meaning + ")");
}

// The screen: on a terminal the record's line is redrawn in place, other
// lines go above it; elsewhere every change is a line of its own.
class Screen {
public:
    explicit Screen(std::FILE *out) : out_(out), tty_(::isatty(::fileno(out)) == 1) {}
    ~Screen() { finish(); }
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;

    void record(const WATCH_RECORD &r)
    {
        char line[160];
        if (r.value < 0) {
            std::snprintf(line, sizeof(line), "%c %-20s failed with %d", r.letter, StageName(r.letter), r.value);
        } else if (WatchRecordIsFinal(r, nullptr)) {
            // The 0 of a successful end is no percentage.
            std::snprintf(line, sizeof(line), "%c %-20s finished", r.letter, StageName(r.letter));
        } else {
            const int value = r.value > 100 ? 100 : r.value;
            const int filled = value * kBarWidth / 100;
            std::string bar(static_cast<size_t>(filled), '#');
            bar.append(static_cast<size_t>(kBarWidth - filled), '.');
            std::snprintf(line, sizeof(line), "%c %-20s [%s] %3d%%", r.letter, StageName(r.letter), bar.c_str(), value);
        }
        current_ = line;
        if (tty_) {
            std::fprintf(out_, "\r%s\033[K", current_.c_str());
            drawn_ = true;
        } else {
            std::fprintf(out_, "%s\n", current_.c_str());
        }
        std::fflush(out_);
    }

    void line(const std::string &text)
    {
        if (drawn_) std::fputs("\r\033[K", out_);
        std::fprintf(out_, "%s\n", text.c_str());
        if (drawn_) std::fprintf(out_, "%s\033[K", current_.c_str());
        std::fflush(out_);
    }

    // Leaves the cursor on a fresh line.
    void finish()
    {
        if (drawn_) std::fputc('\n', out_);
        drawn_ = false;
        std::fflush(out_);
    }

private:
    std::FILE *out_;
    const bool tty_;
    bool drawn_ = false;
    std::string current_;
};

// Lines appended to the history log since the watcher started. A log that
// shrank was replaced: it is read again from its start.
class HistoryTail {
public:
    explicit HistoryTail(std::string path) : path_(std::move(path)) { offset_ = size(); }

    template <typename F>
    void poll(F &&onLine)
    {
        const off_t now = size();
        if (now < offset_) offset_ = 0, partial_.clear(), skipping_ = false;
        if (now == offset_) return;
        vlibc::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd) return;
        char buf[4096];
        const off_t until = std::min<off_t>(now, offset_ + static_cast<off_t>(kHistoryRoundMax));
        for (ssize_t n; offset_ < until && (n = ::pread(fd.get(), buf, sizeof(buf), offset_)) > 0;) {
            offset_ += n;
            for (const char c : std::string_view(buf, static_cast<size_t>(n))) {
                if (c == '\n') {
                    onLine(skipping_ ? partial_ + " [cut]" : partial_);
                    partial_.clear();
                    skipping_ = false;
                } else if (partial_.size() < kLineMax) {
                    partial_ += c;
                } else {
                    skipping_ = true;  // the rest of a line longer than kLineMax
                }
            }
        }
    }

private:
    off_t size() const
    {
        struct stat st;
        return ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
    }

    std::string path_;
    off_t offset_ = 0;
    std::string partial_;
    bool skipping_ = false;
};

// The message file's "extramsg", or empty: the first kMessageFileMax bytes
// of a regular file are read, each line up to kLineMax bytes.
std::string ExtraMessage(const std::string &path)
{
    vlibc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    std::string text(kMessageFileMax, '\0');
    size_t got = 0;
    for (ssize_t n; got < text.size() && (n = ::read(fd.get(), text.data() + got, text.size() - got)) > 0;) {
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, std::min(end - start, kLineMax));
        start = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos || line.find('\0') != std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        if (VLIBCFileLineKeyMatch(line.data(), "extramsg") != 1) continue;
        std::string trimmed(value.size() + 1, '\0');
        const int length = VLIBCStrTrimSpace(value.data(), trimmed.data());
        return length > 0 ? trimmed.substr(0, static_cast<size_t>(length)) : "";
    }
    return "";
}

// The job the updater process was started for when it is one that writes no
// progress record ("-k", say), from its command line; empty otherwise.
std::string JobWithoutRecord(pid_t pid)
{
    if (pid <= 0) return "";
    vlibc::UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return "";
    char buf[4096];
    const ssize_t n = ::read(fd.get(), buf, sizeof(buf));
    if (n <= 0) return "";
    std::string_view args(buf, static_cast<size_t>(n));
    args.remove_prefix(std::min(args.size(), args.find('\0') + 1));  // the program's name
    bool blArgumentNext = false;
    while (!args.empty()) {
        const std::string_view arg = args.substr(0, args.find('\0'));
        args.remove_prefix(std::min(args.size(), arg.size() + 1));
        if (blArgumentNext || arg.size() < 2 || arg[0] != '-') {
            blArgumentNext = false;
            continue;
        }
        if (arg == "--") break;
        for (size_t i = 1; i < arg.size(); ++i) {
            if (std::strchr(UPDT_JOBS_WITHOUT_RECORD, arg[i]) != nullptr) return std::string("-") + arg[i];
            if (TakesArgument(arg[i])) {
                blArgumentNext = i + 1 == arg.size();
                break;
            }
        }
    }
    return "";
}

// The process to watch: a pidfd that turns readable when it ends, or (on a
// kernel without pidfds) a probe with signal 0.
class WatchedProcess {
public:
    explicit WatchedProcess(pid_t pid) : pid_(pid)
    {
        if (pid_ > 0) fd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    }
    bool given() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits up to ms; true once the process has ended.
    bool waitEnded(int ms)
    {
        if (!given()) {
            ::poll(nullptr, 0, ms);
            return false;
        }
        if (!fd_) {
            ::poll(nullptr, 0, ms);
            return ::kill(pid_, 0) != 0 && errno == ESRCH;
        }
        struct pollfd p = {fd_.get(), POLLIN, 0};
        return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
    }

private:
    pid_t pid_;
    vlibc::UniqueFd fd_;
};

struct SignalScope {
    SignalScope()
    {
        gStopSignal = 0;
        struct sigaction sa = {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);  // no SA_RESTART: a signal ends the wait at once
        ::sigaction(SIGINT, &sa, &oldInt);
        ::sigaction(SIGTERM, &sa, &oldTerm);
    }
    ~SignalScope()
    {
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::sigaction(SIGTERM, &oldTerm, nullptr);
    }
    struct sigaction oldInt {
    }, oldTerm{};
};

struct Options {
    std::string progress = UPDT_PROGRESS_FILE;
    std::string message = UPDT_MESSAGE_FILE;
    std::string history = UPDT_HISTORY_LOG;
    pid_t pid = 0;
};

bool ParsePid(const char *szText, pid_t *pPid)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(szText, &end, 10);
    if (errno != 0 || end == szText || *end != '\0' || value <= 0 || value > 0x7FFFFFFF) return false;
    *pPid = static_cast<pid_t>(value);
    return true;
}

// 0 when the options are usable; else the usage status (or -1 for --help).
int ParseOptions(int argc, char **argv, Options &opts)
{
    static const struct option kLong[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    optind = 0;
    opterr = 0;
    for (int c; (c = ::getopt_long(argc, argv, "+hp:m:l:", kLong, nullptr)) != -1;) {
        switch (c) {
        case 'h':
            return -1;
        case 'p':
            if (!ParsePid(optarg, &opts.pid)) return WATCH_EXIT_USAGE;
            break;
        case 'm':
            opts.message = optarg;
            break;
        case 'l':
            opts.history = optarg;
            break;
        default:
            return WATCH_EXIT_USAGE;
        }
    }
    if (argc - optind > 1) return WATCH_EXIT_USAGE;
    if (argc - optind == 1) opts.progress = argv[optind];
    return 0;
}

class Watch {
public:
    Watch(const Options &opts, std::FILE *out)
        : opts_(opts), screen_(out), history_(opts.history), process_(opts.pid), message_(ExtraMessage(opts.message))
    {}

    int run()
    {
        // A final record already there is the last run's: with a process to
        // follow it is shown but not taken for this run's end.
        std::optional<ProgressState> start = read();
        for (int round = 0; !start && !gStopSignal; ++round) {
            ::poll(nullptr, 0, kPollMs);
            start = read();
        }
        if (gStopSignal) return stopped();
        int status = 0;
        if (process_.given()) {
            // Said once the process's job is known (it may not have started
            // its program yet): one that writes no record, or else a wait.
            jobRounds_ = kJobRounds;
            waitingUnsaid_ = !start->record;
            lookAtJob();
        }
        if (start->record) {
            show(*start);
            if (WatchRecordIsFinal(*start->record, &status)) {
                if (!process_.given()) {
                    if (!message_.empty()) screen_.line("message: " + message_);
                    return finished(status);
                }
                stale_ = *start;
            }
        } else if (!process_.given()) {
            screen_.line("waiting for a record in " + opts_.progress);
        }

        for (;;) {
            const bool ended = process_.waitEnded(kPollMs);
            if (gStopSignal) return stopped();
            if (const std::optional<int> result = poll()) return finished(*result);
            if (ended) {
                // The record is read once more, without waiting for a lock
                // someone keeps: the watcher ends now either way.
                lockedRounds_ = kLockedRounds;
                if (const std::optional<int> result = poll()) return finished(*result);
                screen_.line("the updater (pid " + std::to_string(process_.pid()) + ") ended" +
                             (job_.empty() ? std::string(" without a final progress record")
                                           : "; its job " + job_ + " writes no progress record"));
                screen_.finish();
                return WATCH_EXIT_NO_RESULT;
            }
        }
    }

private:
    // One round: new history lines, a changed message, a changed record.
    // The run's status once the record is final.
    std::optional<int> poll()
    {
        lookAtJob();
        history_.poll([this](const std::string &line) { screen_.line("history: " + line); });
        const std::string message = ExtraMessage(opts_.message);
        if (message != message_) {
            message_ = message;
            if (!message.empty()) screen_.line("message: " + message);
        }
        const std::optional<ProgressState> now = read();
        if (!now || !now->record) return std::nullopt;
        waitingUnsaid_ = false;
        if (!SameRecord(now->record, last_.record) || !SameTime(now->mtime, last_.mtime)) show(*now);
        int status = 0;
        if (!WatchRecordIsFinal(*now->record, &status)) return std::nullopt;
        if (stale_ && SameRecord(now->record, stale_->record) && SameTime(now->mtime, stale_->mtime)) {
            return std::nullopt;
        }
        return status;
    }

    // While the followed process's job is not known yet: its command line,
    // for kJobRounds rounds at most.
    void lookAtJob()
    {
        if (jobRounds_ == 0) return;
        job_ = JobWithoutRecord(process_.pid());
        if (!job_.empty()) {
            screen_.line("the updater's job " + job_ + " writes no progress record");
            jobRounds_ = 0;
        } else if (--jobRounds_ == 0 && waitingUnsaid_) {
            screen_.line("waiting for a record in " + opts_.progress);
        }
        if (jobRounds_ == 0) waitingUnsaid_ = false;
    }

    // The progress file as it is now: nullopt while a writer holds its lock,
    // for kLockedRounds rounds at most (then it is read without the lock). A
    // file that is not root's is said once and not believed.
    std::optional<ProgressState> read()
    {
        std::optional<ProgressState> state = ReadProgress(opts_.progress, lockedRounds_ >= kLockedRounds);
        if (!state) {
            if (++lockedRounds_ == kLockedRounds) {
                screen_.line(opts_.progress + " is kept locked by another process: read without the lock");
            }
            return state;
        }
        if (lockedRounds_ < kLockedRounds) lockedRounds_ = 0;
        if (state->foreignOwner != 0 && state->foreignOwner != foreignSaid_) {
            screen_.line(opts_.progress + " belongs to uid " + std::to_string(state->foreignOwner) +
                         ", not root: its records are not trusted");
        }
        foreignSaid_ = state->foreignOwner;
        return state;
    }

    void show(const ProgressState &state)
    {
        if (!SameRecord(state.record, last_.record)) screen_.record(*state.record);
        last_ = state;
    }

    int finished(int status)
    {
        screen_.line(ResultText(status));
        screen_.finish();
        return status;
    }

    int stopped()
    {
        screen_.finish();
        return 128 + gStopSignal;
    }

    const Options &opts_;
    Screen screen_;
    HistoryTail history_;
    WatchedProcess process_;
    std::string message_;
    ProgressState last_;
    std::optional<ProgressState> stale_;
    std::string job_;             // the followed updater's job when it writes no record
    int jobRounds_ = 0;           // rounds left to learn the job from the command line
    bool waitingUnsaid_ = false;  // no record yet, and the wait for one not said
    int lockedRounds_ = 0;        // rounds in a row the progress file's lock was held
    uid_t foreignSaid_ = 0;       // the other user whose progress file was last said untrusted
};

}  // namespace

bool WatchParseRecord(const char *szText, int cbText, WATCH_RECORD *pRecord)
{
    if (szText == nullptr || pRecord == nullptr || cbText < 4 || szText[1] != ':') return false;
    int i = 2;
    const bool negative = szText[i] == '-';
    if (negative) ++i;
    const int digits = i;
    long long value = 0;
    for (; i < cbText && szText[i] >= '0' && szText[i] <= '9'; ++i) {
        value = value * 10 + (szText[i] - '0');
        if (value > 0x80000000LL) return false;
    }
    if (i == digits || i >= cbText || szText[i] != ':') return false;
    if (negative) value = -value;
    if (value > 0x7FFFFFFFLL) return false;
    pRecord->letter = szText[0];
    pRecord->value = static_cast<int>(value);
    return true;
}

bool WatchRecordIsFinal(const WATCH_RECORD &record, int *pStatus)
{
    return UPDTProgressIsFinal(record.letter, record.value, pStatus);
}

int WatchMain(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    Options opts;
    if (const int usage = ParseOptions(argc, argv, opts)) {
        std::fputs(kUsage, usage < 0 ? out : err);
        return usage < 0 ? 0 : usage;
    }
    SignalScope signals;
    return Watch(opts, out).run();
}
