// Runs a library call in a forked child (under another user or with other
// limits) and brings its result and error code back to the test.
#pragma once

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>

#include "vlibc/error.h"

struct ChildResult {
    int result;
    int code;
};

// Prepares the child; false aborts it.
using ChildSetup = std::function<bool()>;

inline std::optional<ChildResult> RunInChild(const ChildSetup &setup, const std::function<int()> &call)
{
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        close(fds[0]);
        if (!setup()) _exit(2);
        ChildResult r{};
        r.result = call();
        r.code = VLIBCErrGet();
        const bool sent = write(fds[1], &r, sizeof(r)) == static_cast<ssize_t>(sizeof(r));
        _exit(sent ? 0 : 3);
    }
    close(fds[1]);
    ChildResult r{};
    const bool got = read(fds[0], &r, sizeof(r)) == static_cast<ssize_t>(sizeof(r));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return r;
}

// The unprivileged "nobody" user.
constexpr uid_t kNobody = 65534;

inline bool BecomeNobody()
{
    return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0;
}

// Files may grow to at most cbMax bytes; a longer write fails instead of signalling.
inline ChildSetup FileSizeLimit(rlim_t cbMax)
{
    return [cbMax] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{cbMax, cbMax};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
}
