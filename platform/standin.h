// What the sandbox's stand-ins share: where they find what a test described
// for them and the call log every recording stand-in appends to.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace standin {

// Descriptions and state of the stand-ins inside the sandbox.
inline constexpr const char *kStateDir = "/var/lib/appliance-sandbox";
// One line per call: the program, then each argument, separated by tabs, with
// "\\", "\t" and "\n" escaped.
inline constexpr const char *kCallLog = "/var/log/sandbox-calls.log";

// Creates the description directory for a stand-in that keeps state there.
inline void MakeStateDir() { mkdir(kStateDir, 0755); }

inline void AppendEscaped(std::string &line, const char *text)
{
    for (; *text; ++text) {
        switch (*text) {
        case '\\':
            line += "\\\\";
            break;
        case '\t':
            line += "\\t";
            break;
        case '\n':
            line += "\\n";
            break;
        default:
            line += *text;
        }
    }
}

// Appends the call of `program` with argv[1..argc-1]. One write per call keeps
// the lines of concurrent callers whole. False when the log cannot be written.
inline bool RecordCall(const char *program, int argc, char *const *argv)
{
    std::string line;
    AppendEscaped(line, program);
    for (int i = 1; i < argc; ++i) {
        line += '\t';
        AppendEscaped(line, argv[i]);
    }
    line += '\n';
    const int log = open(kCallLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) return false;
    const bool ok = write(log, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(log);
    return ok;
}

}  // namespace standin
