// What a Sandbox holds while it lives (shared by its source files).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "loop_device.h"
#include "sandbox.h"
#include "standin.h"
#include "syslog_collector.h"
#include "vlibc/raii.h"

namespace sandbox {

// Path of the call log the recording stand-ins append to.
inline constexpr const char *kCallLog = standin::kCallLog;
// Directory holding each recording stand-in's behaviour, by its path.
inline constexpr const char *kProgramDir = "/var/lib/appliance-sandbox/programs";
// The uname layer and its answer inside the sandbox.
inline constexpr const char *kUnameLayer = "/usr/lib/appliance-sandbox/libsandbox-uname.so";
inline constexpr const char *kUnameAnswer = "/var/lib/appliance-sandbox/uname";
// The alternative runtime tree.
inline constexpr const char *kDualGlibc = "/dual_glibc";

struct Sandbox::State {
    // The namespaces and working directory the process returns to.
    vlibc::UniqueFd savedMnt, savedIpc, savedCwd;
    bool unshared = false;
    bool subreaperSet = false;
    int previousSubreaper = 0;
    std::set<pid_t> childrenBefore;  // the process's own children, never touched

    std::string base;  // private tmpfs holding everything the sandbox makes
    bool baseCreated = false;
    bool baseMounted = false;

    std::vector<detail::LoopDevice> loops;
    std::map<std::string, std::size_t> devices;  // device path inside -> index in loops
    std::unique_ptr<detail::SyslogCollector> syslog;

    bool deviceLayer = false;  // the test-only device layer is preloaded into every program
    // A serial port: both ends of its pseudo-terminal pair, kept open so the
    // line never hangs up between the programs that use it.
    struct Serial {
        vlibc::UniqueFd master, line;
    };
    std::map<std::string, Serial> serials;

    // A started process whose output is still being collected.
    struct Child {
        vlibc::UniqueFd pidfd, out, err;
        std::string outText, errText;
        std::size_t syslogStart = 0;
    };
    std::map<pid_t, Child> children;
    unsigned long counter = 0;  // names scratch files
    std::string preload;        // LD_PRELOAD of the sandbox's programs ("" for none)
};

}  // namespace sandbox
