// Running programs and functions inside the sandbox.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sandbox.h"
#include "sandbox_state.h"
#include "sandbox_util.h"
#include "support/planted_path.h"
#include "vlibc/child.h"

namespace sandbox {

using detail::ThrowErrno;
using vlibc::UniqueFd;

namespace {

// Files the updater leaves behind; collect copies them into the RunResult.
constexpr const char *kProgressFile = "/tmp/update.progress";
constexpr const char *kMessageFile = "/tmp/update.message";
constexpr const char *kHistoryLog = "/var/log/kavoupdate.log";

// Settings of this process handed on to the sandbox's programs.
constexpr const char *kPassedVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ", "TERM"};

// preload: LD_PRELOAD of the programs; preloadFile: /etc/ld.so.preload names
// a layer too.
std::vector<std::string> Environment(const std::map<std::string, std::string> &extra, const std::string &preload,
                                     bool preloadFile)
{
    // A fresh environment instead of this process's: fixed PATH and HOME, the passed-through
    // variables, then the caller's settings, which override both. The map sorts the final list by
    // name.
    std::map<std::string, std::string> env = {{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
                                              {"HOME", "/root"}};
    for (const char *name : kPassedVariables) {
        if (const char *value = std::getenv(name)) env[name] = value;
    }
    for (const auto &[name, value] : extra) env[name] = value;
    // The sandbox's own layer comes with any the caller preloads.
    if (!preload.empty()) {
        std::string &layers = env["LD_PRELOAD"];
        // The sandbox's layer goes first: "/lib/a.so" with a caller's "/x.so" gives
        // "/lib/a.so:/x.so".
        layers = layers.empty() ? preload : preload + ":" + layers;
    }
    if (env.count("LD_PRELOAD") || preloadFile) {
        // A sanitized program accepts a layer loaded before its runtime.
        std::string &asan = env["ASAN_OPTIONS"];
        // Appended, so any ASAN_OPTIONS passed through or given by the caller are kept.
        asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    }
    std::vector<std::string> list;
    for (const auto &[name, value] : env) list.push_back(name + "=" + value);
    return list;
}

// The pointers borrow from strings, which must outlive the execve that uses them; a null ends the
// list.
std::vector<char *> Pointers(const std::vector<std::string> &strings)
{
    std::vector<char *> ptrs;
    for (const auto &s : strings) ptrs.push_back(const_cast<char *>(s.c_str()));
    ptrs.push_back(nullptr);
    return ptrs;
}

// The first steps of every child: die with this process, default signal
// handling, and into the sandbox. Only async-signal-safe calls.
void EnterSandbox(pid_t parent, const char *root, const char *cwd)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent had already died before prctl, no death signal would ever come; this check
    // covers that case.
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    // A blocked mask and ignored signals survive exec, so the program would inherit them without
    // this reset.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    sigaction(SIGCHLD, &dfl, nullptr);
    // root is this process's path of the sandbox; cwd is resolved inside the new root.
    if (chroot(root) != 0 || chdir(cwd) != 0) {
        static const char msg[] = "sandbox: cannot enter the sandbox\n";
        if (::write(STDERR_FILENO, msg, sizeof msg - 1) < 0) _exit(127);
        _exit(127);
    }
}

// Reads until the non-blocking pipe has nothing more for now (EAGAIN) or ends. End of file or an
// error closes the descriptor, which drops the stream from collect's poll set.
void ReadAvailable(UniqueFd &fd, std::string &text)
{
    char buf[65536];
    while (fd) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return;
        } else {
            fd.reset();  // end of file or error
        }
    }
}

// 128 + signal, e.g. SIGKILL (9) gives 137. A status that is neither keeps the -1 default.
void DecodeStatus(int status, RunResult &result)
{
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitStatus = 128 + WTERMSIG(status);
        result.signaled = true;
    }
}

}  // namespace

Process Sandbox::start(const std::vector<std::string> &argv, const RunOptions &options)
{
    if (argv.empty()) throw std::invalid_argument("no program to run");
    return startIn(argv, options);
}

// argv[0] is the updater's path, and the working directory defaults to the patch directory.
Process Sandbox::startUpdater(const std::vector<std::string> &args, const RunOptions &options)
{
    std::vector<std::string> argv{updaterPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions inPatch = options;
    if (inPatch.cwd.empty()) inPatch.cwd = patchDir_;
    return startIn(argv, inPatch);
}

Process Sandbox::startIn(const std::vector<std::string> &argv, const RunOptions &options)
{
    State &s = *state_;
    const std::string cwd = options.cwd.empty() ? "/" : options.cwd;
    const std::vector<std::string> env = Environment(options.env, s.preload, s.deviceLayer);
    std::vector<char *> argp = Pointers(argv), envp = Pointers(env);

    // Without input the child reads the sandbox's /dev/null; otherwise a scratch file whose
    // counter suffix keeps concurrent starts apart.
    std::string inputPath = root_ + "/dev/null";
    if (!options.input.empty()) {
        inputPath = s.base + "/scratch/stdin" + std::to_string(++s.counter);
        detail::WriteEntry(inputPath, options.input);
    }
    UniqueFd input(open(inputPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input) ThrowErrno("cannot open " + inputPath);
    // Unlinked once opened: the descriptor still reads the contents and no file is left behind.
    if (!options.input.empty()) unlink(inputPath.c_str());
    int outPipe[2], errPipe[2];
    // Every end is close-on-exec; the child gets them only through dup2, whose copies lack the
    // flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0) ThrowErrno("pipe");
    UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (pipe2(errPipe, O_CLOEXEC) != 0) ThrowErrno("pipe");
    UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);

    // Lines received before this point belong to earlier processes; collect returns lines from
    // this index on.
    const std::size_t syslogStart = s.syslog->size();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) ThrowErrno("fork");
    if (pid == 0) {
        EnterSandbox(parent, root_.c_str(), cwd.c_str());
        dup2(input.get(), STDIN_FILENO);
        dup2(outWrite.get(), STDOUT_FILENO);
        dup2(errWrite.get(), STDERR_FILENO);
        // Closes all inherited descriptors above standard error, so the program starts with only
        // the three standard streams.
        syscall(SYS_close_range, 3U, ~0U, 0U);
        // Stops after entering the sandbox but before exec; the parent waits below for this stop.
        if (options.held) raise(SIGSTOP);
        // No PATH search: argv[0] must be the program's path inside the sandbox.
        execve(argp[0], argp.data(), envp.data());
        const int err = errno;
        // On failure the errno text goes to standard error and the child exits 127, like a failure
        // to enter.
        static const char msg[] = "sandbox: cannot run the program: ";
        if (::write(STDERR_FILENO, msg, sizeof msg - 1) >= 0) {
            const char *text = strerrordesc_np(err);
            if (::write(STDERR_FILENO, text, std::strlen(text)) >= 0 && ::write(STDERR_FILENO, "\n", 1) >= 0) {
            }
        }
        _exit(127);
    }

    State::Child child;
    // The pidfd lets collect poll for the child's end together with its output pipes. If it cannot
    // be opened, the child is killed and reaped and the pidfd_open errno is thrown.
    child.pidfd.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!child.pidfd) {
        const int err = errno;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ThrowErrno("pidfd_open", err);
    }
    fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
    fcntl(errRead.get(), F_SETFL, O_NONBLOCK);
    child.out = std::move(outRead);
    child.err = std::move(errRead);
    child.syslogStart = syslogStart;
    // The write ends close when this returns, so a pipe reaches end of file once the child and any
    // descendants close their copies.
    s.children.emplace(pid, std::move(child));
    if (options.held) {
        // Until it has stopped a SIGCONT would be lost; its status stays for wait.
        siginfo_t info{};
        // WNOWAIT leaves the stop or exit status in place for collect; a child that ends before
        // stopping also returns here.
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
    }
    return Process(pid);
}

// Any stopped process of that pid is continued, held or not.
void Sandbox::release(Process process) { kill(process.pid(), SIGCONT); }

// A negative timeout lets poll block until the process ends, so collect always returns a result
// here.
RunResult Sandbox::wait(Process process) { return *collect(process.pid(), -1); }

std::optional<RunResult> Sandbox::waitFor(Process process, int timeoutMs) { return collect(process.pid(), timeoutMs); }

std::optional<RunResult> Sandbox::collect(pid_t pid, int timeoutMs)
{
    State &s = *state_;
    const auto target = s.children.find(pid);
    if (target == s.children.end()) throw std::invalid_argument("no such process in the sandbox");

    // Keep every running process's output flowing while waiting for this one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Index 0 is the target's pidfd, readable once it has ended; streams[i - 1] belongs to
        // fds[i].
        std::vector<pollfd> fds{{target->second.pidfd.get(), POLLIN, 0}};
        std::vector<std::pair<UniqueFd *, std::string *>> streams;
        for (auto &[other, child] : s.children) {
            if (child.out) {
                fds.push_back({child.out.get(), POLLIN, 0});
                streams.emplace_back(&child.out, &child.outText);
            }
            if (child.err) {
                fds.push_back({child.err.get(), POLLIN, 0});
                streams.emplace_back(&child.err, &child.errText);
            }
        }
        // -1 blocks; with a timeout the remainder is recomputed every round and becomes 0 past the
        // deadline.
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        const int ready = poll(fds.data(), fds.size(), wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("poll");
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents) ReadAvailable(*streams[i - 1].first, *streams[i - 1].second);
        }
        // Checked before the timeout, so an end seen in the last poll still yields a result.
        if (fds[0].revents) break;
        if (ready == 0) return std::nullopt;
    }

    RunResult result;
    result.pid = pid;
    int status = 0;
    // The pidfd already showed the end, so this reaps the child.
    if (vlibc::ChildProcess(pid).wait(&status) != 0) ThrowErrno("waitpid");
    DecodeStatus(status, result);
    State::Child &child = target->second;
    // What the process wrote before it ended is in the pipes; a descendant
    // that still holds them open does not delay the result.
    ReadAvailable(child.out, child.outText);
    ReadAvailable(child.err, child.errText);
    result.out = std::move(child.outText);
    result.err = std::move(child.errText);
    // Flushed first, so lines sent just before the end are included.
    s.syslog->flush();
    result.syslog = s.syslog->lines(child.syslogStart);
    // Once erased, the Process handle is spent: collecting it again throws.
    s.children.erase(target);

    // A link there would lead out of the sandbox, a FIFO would block: only
    // regular files are read.
    result.progress = detail::ReadRegularOrEmpty(hostPath(kProgressFile));
    result.message = detail::ReadRegularOrEmpty(hostPath(kMessageFile));
    result.history = detail::ReadRegularOrEmpty(hostPath(kHistoryLog));
    result.semValue = semValue();
    return result;
}

RunResult Sandbox::run(const std::vector<std::string> &args, const RunOptions &options)
{
    return wait(startUpdater(args, options));
}

RunResult Sandbox::runCommand(const std::vector<std::string> &argv, const RunOptions &options)
{
    return wait(start(argv, options));
}

// The child is not registered among the sandbox's children and gets no pipes, so wait and collect
// do not know it.
int Sandbox::runFunction(const std::function<int()> &fn, const std::string &cwd)
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) ThrowErrno("fork");
    if (pid == 0) {
        EnterSandbox(parent, root_.c_str(), cwd.c_str());
        // 125 is the status when fn throws.
        int rc = 125;
        try {
            rc = fn();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "sandbox: function threw: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "sandbox: function threw\n");
        }
        // _exit skips stdio cleanup, so buffered output would otherwise be lost.
        std::fflush(nullptr);
        // Only the low eight bits survive: a result of 256 arrives as 0.
        _exit(rc & 0xff);
    }
    int status = 0;
    if (vlibc::ChildProcess(pid).wait(&status) != 0) ThrowErrno("waitpid");
    RunResult decoded;
    DecodeStatus(status, decoded);
    return decoded.exitStatus;
}

int Sandbox::plantAs(Planted kind, const std::string &inside, const std::string &arg, const char *szUser)
{
    // PlantHere's result comes back as an exit status, so only values up to 255 arrive unchanged.
    return runFunction([&] { return PlantHere(kind, inside, arg, szUser); });
}

}  // namespace sandbox
