#include "progress_watch.h"

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "updater/progress_record.h"
#include "updater/result.h"
#include "vlibc/keyvalue.h"
#include "vlibc/raii.h"

namespace {

constexpr const char *kUsageLine = "usage: updater-watch [-p PID] [-m MESSAGE-FILE] [-l HISTORY-LOG] [PROGRESS-FILE]\n";
constexpr const char *kUsage =
    "Follows an update run: the stage and its progress from PROGRESS-FILE\n"
    "(default /tmp/update.progress), the \"extramsg\" of MESSAGE-FILE (default\n"
    "/tmp/update.message) and the lines added to HISTORY-LOG (default\n"
    "/var/log/kavoupdate.log). Ends with the run's result when the record is final\n"
    "(R or S with 0, or a negative value); with -p also when that process ends\n"
    "(status 66 if it left no final record). Status 64: usage error; 65: no such\n"
    "process, or a PROGRESS-FILE that is not a regular file or holds no progress\n"
    "record (with -p said, and the process followed); 130: Ctrl-C.\n";

// The watcher wakes when one of its files changes; it looks again after
// kFallbackMs anyway, and every kPollMs where a change cannot be waited for
// (a directory that cannot be watched, a writer's lock, a followed process
// whose job is not known yet).
constexpr int kPollMs = 100;
constexpr int kFallbackMs = 1000;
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
    bool missing = false;    // there is no file at the path (yet)
    uid_t foreignOwner = 0;  // the owner of a file that is not root's (its record is not trusted)
    std::string problem;     // why the file can hold no record: not a regular file, or no record in it
};

// What an entry that is not a regular file is, for a person.
const char *KindOf(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return "a directory";
    case S_IFIFO:
        return "a FIFO";
    case S_IFLNK:
        return "a symbolic link";
    case S_IFSOCK:
        return "a socket";
    case S_IFCHR:
    case S_IFBLK:
        return "a device";
    default:
        return "not a regular file";
    }
}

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
    const int openError = errno;
    struct stat st;
    if (!fd) {
        if (openError == ENOENT) {
            state.missing = true;
        } else if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            state.problem = path + " is not a regular file (" + KindOf(st.st_mode) + ")";
        } else {
            state.problem = path + " cannot be opened: " + std::strerror(openError);
        }
        return state;
    }
    if (::fstat(fd.get(), &st) != 0) return state;
    if (!S_ISREG(st.st_mode)) {
        state.problem = path + " is not a regular file (" + KindOf(st.st_mode) + ")";
        return state;
    }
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
    if (WatchParseRecord(buf, static_cast<int>(n), &record)) {
        state.record = record;
    } else if (n > 0) {
        // The updater writes a whole record under the lock: what is there
        // now is something else.
        state.problem = path + " holds no progress record";
    }
    return state;
}

const char *StageName(char letter)
{
    for (const UPDT_STAGE_INFO &stage : kUpdtStages) {
        if (stage.letter == letter) return stage.szName;
    }
    return "unknown stage";
}

// The run's result from its final record: the one cause its letter and value
// select where the code alone has more.
std::string ResultText(const WATCH_RECORD &r)
{
    int status = 0;
    WatchRecordIsFinal(r, &status);
    if (r.value == 0) return "the update run succeeded";
    const std::string meaning = UPDTRecordMeaning(r.letter, r.value);
    return "result " + std::to_string(status) + (meaning.empty() ? "" : " (" + meaning + ")");
}

// The screen: on a terminal the record's line is redrawn in place, other
// lines go above it and the last line below it; elsewhere every change is a
// line of its own.
class Screen {
public:
    explicit Screen(std::FILE *out) : out_(out), tty_(::isatty(::fileno(out)) == 1) {}
    ~Screen() { finish(); }
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;

    // The record's line: its stage, the bar of the whole run at runPercent,
    // and the stage's own value (or its end).
    void record(const WATCH_RECORD &r, int runPercent)
    {
        const int filled = runPercent * kBarWidth / 100;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kBarWidth - filled), '.');
        char tail[48];
        if (r.value < 0) {
            std::snprintf(tail, sizeof(tail), "failed with %d", r.value);
        } else if (WatchRecordIsFinal(r, nullptr)) {
            std::snprintf(tail, sizeof(tail), "finished");
        } else {
            std::snprintf(tail, sizeof(tail), "stage at %d%%", r.value > 100 ? 100 : r.value);
        }
        char line[160];
        std::snprintf(line, sizeof(line), "%c %-20s [%s] %3d%%  %s", r.letter, StageName(r.letter), bar.c_str(),
                      runPercent, tail);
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

    // The watch's last line, below the record's.
    void last(const std::string &text)
    {
        finish();
        std::fprintf(out_, "%s\n", text.c_str());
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
    // Whether there is such a process (it may have ended, not yet reaped).
    bool exists() const { return fd_ || ::kill(pid_, 0) == 0 || errno != ESRCH; }
    // The descriptor that turns readable when it ends, or -1.
    int fd() const { return fd_ ? fd_.get() : -1; }
    // Whether it has ended: its descriptor's poll events say so, or (without
    // a descriptor) it is no longer there.
    bool ended(short revents) const
    {
        if (!given()) return false;
        if (!fd_) return ::kill(pid_, 0) != 0 && errno == ESRCH;
        return (revents & (POLLIN | POLLHUP)) != 0;
    }

private:
    pid_t pid_;
    vlibc::UniqueFd fd_;
};

// Changes to the files the watcher reads, by inotify on their directories (a
// file is created, replaced by a rename, written or removed there). complete()
// is false when a directory could not be watched: the watcher then looks at
// its files every kPollMs.
class FileChanges {
public:
    explicit FileChanges(const std::vector<std::string> &paths)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), complete_(static_cast<bool>(fd_))
    {
        constexpr uint32_t kMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
        for (const std::string &path : paths) {
            if (!fd_) break;
            const size_t slash = path.rfind('/');
            const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
            const int wd = ::inotify_add_watch(fd_.get(), dir.c_str(), kMask);
            if (wd < 0) {
                complete_ = false;
                continue;
            }
            names_.push_back({wd, path.substr(slash == std::string::npos ? 0 : slash + 1)});
        }
    }
    int fd() const { return fd_ ? fd_.get() : -1; }
    bool complete() const { return complete_; }

    // Reads the events there are; true when one concerns a file of the
    // watcher's (or some were lost).
    bool drain()
    {
        bool blOurs = false;
        alignas(struct inotify_event) char buf[4096];
        for (ssize_t n; fd_ && (n = ::read(fd_.get(), buf, sizeof(buf))) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buf + at);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                if ((event->mask & IN_IGNORED) != 0) complete_ = false;  // a directory went away
                if ((event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                    blOurs = true;
                    continue;
                }
                const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
                for (const auto &[wd, watched] : names_) blOurs = blOurs || (wd == event->wd && name == watched);
            }
        }
        return blOurs;
    }

private:
    vlibc::UniqueFd fd_;
    bool complete_;
    std::vector<std::pair<int, std::string>> names_;  // watch descriptor and file name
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

// 0 when the options are usable; else the usage status (or -1 for --help)
// with what is wrong in *pWrong.
int ParseOptions(int argc, char **argv, Options &opts, std::string *pWrong)
{
    static const struct option kLong[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    optind = 0;
    opterr = 0;
    // The leading ':' tells an option without its argument from an unknown one.
    for (int c; (c = ::getopt_long(argc, argv, "+:hp:m:l:", kLong, nullptr)) != -1;) {
        switch (c) {
        case 'h':
            return -1;
        case 'p':
            if (!ParsePid(optarg, &opts.pid)) {
                *pWrong = "-p takes a process id (a number above 0), not \"" + std::string(optarg) + "\"";
                return WATCH_EXIT_USAGE;
            }
            break;
        case 'm':
            opts.message = optarg;
            break;
        case 'l':
            opts.history = optarg;
            break;
        case ':':
            *pWrong = std::string("option -") + static_cast<char>(optopt) + " needs an argument";
            return WATCH_EXIT_USAGE;
        default:
            // An unknown long option leaves no letter in optopt: its word is the one just read.
            *pWrong = optopt != 0 ? std::string("unknown option -") + static_cast<char>(optopt)
                                  : "unknown option " + std::string(argv[optind - 1]);
            return WATCH_EXIT_USAGE;
        }
    }
    if (argc - optind > 1) {
        *pWrong = "one progress file only: \"" + std::string(argv[optind + 1]) + "\" is one argument too many";
        return WATCH_EXIT_USAGE;
    }
    if (argc - optind == 1) opts.progress = argv[optind];
    return 0;
}

class Watch {
public:
    Watch(const Options &opts, std::FILE *out, std::FILE *err)
        : opts_(opts),
          err_(err),
          screen_(out),
          history_(opts.history),
          process_(opts.pid),
          changes_({opts.progress, opts.message, opts.history}),
          message_(ExtraMessage(opts.message))
    {}

    int run()
    {
        if (process_.given() && !process_.exists()) {
            std::fprintf(err_, "updater-watch: no process %d (it has ended already, or never was)\n",
                         static_cast<int>(process_.pid()));
            return WATCH_EXIT_INPUT;
        }
        // A final record already there is the last run's: with a process to
        // follow it is shown but not taken for this run's end.
        std::optional<ProgressState> start = read();
        for (int round = 0; !start && !gStopSignal; ++round) {
            ::poll(nullptr, 0, kPollMs);
            start = read();
        }
        if (gStopSignal) return stopped();
        if (!process_.given() && !start->problem.empty()) return unusable(start->problem);
        if (const std::optional<int> done = begin(*start)) return *done;
        return follow();
    }

private:
    // Shows what the first read found. The exit status when that is already
    // the end (a final record, no process to follow).
    std::optional<int> begin(const ProgressState &start)
    {
        if (process_.given()) {
            // Said once the process's job is known (it may not have started
            // its program yet): one that writes no record, or else a wait.
            jobRounds_ = kJobRounds;
            waitingUnsaid_ = !start.record;
            lookAtJob();
        }
        int status = 0;
        if (start.record) {
            show(start);
            if (WatchRecordIsFinal(*start.record, &status)) {
                if (!process_.given()) {
                    if (!message_.empty()) screen_.line("message: " + message_);
                    return finished(*start.record);
                }
                stale_ = start;
            }
        } else if (!process_.given()) {
            sayWaiting();
        }
        return std::nullopt;
    }

    // Follows the records until a final one, the process's end or a signal.
    int follow()
    {
        for (;;) {
            const bool ended = waitForChange();
            if (gStopSignal) return stopped();
            if (const std::optional<WATCH_RECORD> final = poll()) return finished(*final);
            if (!process_.given() && !problem_.empty()) return unusable(problem_);
            if (ended) {
                // The record is read once more, without waiting for a lock
                // someone keeps: the watcher ends now either way.
                lockedRounds_ = kLockedRounds;
                if (const std::optional<WATCH_RECORD> final = poll()) return finished(*final);
                screen_.last("the updater (pid " + std::to_string(process_.pid()) + ") ended" +
                             (job_.empty() ? std::string(" without a final progress record")
                                           : "; its job " + job_ + " writes no progress record"));
                return WATCH_EXIT_NO_RESULT;
            }
        }
    }

    // Sleeps until one of the files changes, the followed process ends or a
    // signal comes, for kFallbackMs at most (kPollMs where a change cannot be
    // waited for). Changes to other files in the same directories (/tmp is
    // busy) put it back to sleep. True once the followed process has ended.
    bool waitForChange()
    {
        const bool blShort = !changes_.complete() || jobRounds_ > 0 || lockWaits_;
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(blShort ? kPollMs : kFallbackMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until -
                                                                                    std::chrono::steady_clock::now());
            struct pollfd fds[2] = {{changes_.fd(), POLLIN, 0}, {process_.fd(), POLLIN, 0}};
            const int n = ::poll(fds, 2, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (n < 0) return false;  // a signal: the caller looks at it
            if (n == 0) return process_.fd() < 0 && process_.ended(0);
            if (fds[1].revents != 0) return process_.ended(fds[1].revents);
            if (changes_.drain()) return false;
        }
    }

    // One round: new history lines, a changed message, a changed record.
    // The final record once there is one.
    std::optional<WATCH_RECORD> poll()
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
        if (!WatchRecordIsFinal(*now->record, nullptr)) return std::nullopt;
        if (stale_ && SameRecord(now->record, stale_->record) && SameTime(now->mtime, stale_->mtime)) {
            return std::nullopt;
        }
        return now->record;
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
        } else if (--jobRounds_ == 0 && waitingUnsaid_ && problem_.empty()) {
            sayWaiting();
        }
        if (jobRounds_ == 0) waitingUnsaid_ = false;
    }

    void sayWaiting()
    {
        screen_.line("waiting for a record in " + opts_.progress + (missing_ ? " (no such file yet)" : ""));
    }

    // The progress file as it is now: nullopt while a writer holds its lock,
    // for kLockedRounds rounds at most (then it is read without the lock). A
    // file that is not root's is said once and not believed; so is a file
    // that can hold no record.
    std::optional<ProgressState> read()
    {
        std::optional<ProgressState> state = ReadProgress(opts_.progress, lockedRounds_ >= kLockedRounds);
        lockWaits_ = !state;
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
        // Said while a process is followed: the run may still write a record.
        if (process_.given() && !state->problem.empty() && state->problem != problem_) screen_.line(state->problem);
        problem_ = state->problem;
        missing_ = state->missing;
        return state;
    }

    void show(const ProgressState &state)
    {
        if (!SameRecord(state.record, last_.record)) {
            // The bar of the whole run never falls within a run; a record
            // after a final one starts the next run.
            const WATCH_RECORD &r = *state.record;
            const int percent = UPDTRunPercent(r.letter, r.value);
            const bool blNewRun = last_.record && WatchRecordIsFinal(*last_.record, nullptr);
            if (blNewRun) {
                runPercent_ = std::max(percent, 0);
            } else if (percent >= 0) {
                runPercent_ = std::max(runPercent_, percent);
            }
            screen_.record(r, runPercent_);
        }
        last_ = state;
    }

    int finished(const WATCH_RECORD &final)
    {
        int status = 0;
        WatchRecordIsFinal(final, &status);
        screen_.last(ResultText(final));
        return status;
    }

    // Without a process to follow, a file that can hold no record ends the watch.
    int unusable(const std::string &problem)
    {
        screen_.finish();
        std::fprintf(err_, "updater-watch: %s\n", problem.c_str());
        return WATCH_EXIT_INPUT;
    }

    int stopped()
    {
        screen_.finish();
        return 128 + gStopSignal;
    }

    const Options &opts_;
    std::FILE *err_;
    Screen screen_;
    HistoryTail history_;
    WatchedProcess process_;
    FileChanges changes_;
    std::string message_;
    ProgressState last_;
    std::optional<ProgressState> stale_;
    std::string job_;             // the followed updater's job when it writes no record
    std::string problem_;         // why the progress file holds no record, as last said
    int runPercent_ = 0;          // how far the run has come, as last drawn
    int jobRounds_ = 0;           // rounds left to learn the job from the command line
    bool waitingUnsaid_ = false;  // no record yet, and the wait for one not said
    bool lockWaits_ = false;      // the last read waits for a writer's lock
    bool missing_ = false;        // the last read found no file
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
    std::string wrong;
    if (const int usage = ParseOptions(argc, argv, opts, &wrong)) {
        if (usage < 0) {
            std::fprintf(out, "%s%s", kUsageLine, kUsage);
            return 0;
        }
        std::fprintf(err, "updater-watch: %s\n%s(updater-watch --help says more)\n", wrong.c_str(), kUsageLine);
        return usage;
    }
    SignalScope signals;
    return Watch(opts, out, err).run();
}
