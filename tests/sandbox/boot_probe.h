// Observing the boot device of a sandbox: the install count, the mount point,
// the boot lock, and facts gathered by code run inside.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kavo/boot.h"
#include "sandbox.h"
#include "vlibc/raii.h"

namespace boot_probe {

// Replaces the sandbox's install flag file (leave Appliance::installFlag
// unset) with a FIFO this object keeps open, so that every write made to it
// stays readable: a "1" is an increment of the kernel's count, a "0" a decrement.
class InstallCount {
public:
    explicit InstallCount(const sandbox::Sandbox &sb)
    {
        const std::string path = sb.hostPath(KAVO_INSTALL_FLAG_PATH);
        unlink(path.c_str());
        if (mkfifo(path.c_str(), 0600) == 0) fd_.reset(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }
    bool ok() const { return static_cast<bool>(fd_); }

    // Every byte written so far.
    const std::string &writes()
    {
        char buf[256];
        ssize_t n;
        while ((n = read(fd_.get(), buf, sizeof(buf))) > 0) writes_.append(buf, static_cast<size_t>(n));
        return writes_;
    }
    // The count as the kernel would hold it; -1 when it ever went below zero
    // or something else than "1" or "0" was written.
    int count()
    {
        int count = 0;
        for (char c : writes()) {
            count += c == '1' ? 1 : c == '0' ? -1 : -1000;
            if (count < 0) return -1;
        }
        return count;
    }

private:
    vlibc::UniqueFd fd_;
    std::string writes_;
};

// The install count's writes as named steps: a mount takes the boot device
// (kTake), its unmount gives it back (kGiveBack).
constexpr char kTake = '1';
constexpr char kGiveBack = '0';

// The steps the count saw, in order.
inline std::string CountSteps(std::initializer_list<char> steps) { return std::string(steps); }

// n holders in turn, each giving the device back before the next takes it.
inline std::string HoldersInTurn(int n)
{
    std::string steps;
    for (int i = 0; i < n; ++i) steps += CountSteps({kTake, kGiveBack});
    return steps;
}

// The sample appliance with its install flag left to an InstallCount.
inline sandbox::Appliance BootAppliance()
{
    sandbox::Appliance a = sandbox::SampleAppliance();
    a.installFlag.reset();
    return a;
}

// How many mounts there are at a path, as the calling process sees it.
inline int MountCountAt(const std::string &target)
{
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, rest;
    int n = 0;
    while (mounts >> device >> point && std::getline(mounts, rest)) n += point == target;
    return n;
}

// Whether something is mounted at the path inside the sandbox.
inline bool IsMounted(const sandbox::Sandbox &sb, const std::string &inside)
{
    return MountCountAt(sb.hostPath(inside)) > 0;
}

// What every boot-device job leaves behind: the lock free (semValue -1 when
// no job ever created it), nothing mounted at "/tmp/bootmnt", the count balanced.
inline void ExpectReleased(const sandbox::Sandbox &sb, InstallCount &count, int semValue = 1)
{
    EXPECT_EQ(sb.semValue(), semValue);
    EXPECT_FALSE(IsMounted(sb, KAVO_BOOT_MOUNT_POINT));
    EXPECT_EQ(count.count(), 0) << "install flag writes: " << count.writes();
}

// Syslog lines whose text matches the regular expression.
inline std::vector<sandbox::SyslogLine> LinesMatching(const std::vector<sandbox::SyslogLine> &lines,
                                                      const std::string &pattern)
{
    const std::regex re(pattern);
    std::vector<sandbox::SyslogLine> found;
    for (const auto &line : lines) {
        if (std::regex_search(line.text, re)) found.push_back(line);
    }
    return found;
}

inline size_t CountMatching(const std::vector<sandbox::SyslogLine> &lines, const std::string &pattern)
{
    return LinesMatching(lines, pattern).size();
}

// What code run inside the sandbox reports back: name -> value.
using Facts = std::map<std::string, std::string>;

// Runs fn in a child chrooted into the sandbox and returns the facts it
// recorded; "exit" holds the child's exit status.
inline Facts Inside(sandbox::Sandbox &sb, const std::function<void(Facts &)> &fn)
{
    static constexpr const char *kFactsFile = "/tmp/.boot-probe-facts";
    const int status = sb.runFunction([&] {
        Facts facts;
        fn(facts);
        std::ofstream out(kFactsFile, std::ios::binary | std::ios::trunc);
        // name, value length, value: values may hold any byte.
        for (const auto &[name, value] : facts) out << name << ' ' << value.size() << '\n' << value << '\n';
        return out.good() ? 0 : 1;
    });
    Facts facts;
    if (sb.exists(kFactsFile)) {
        std::istringstream in(sb.readFile(kFactsFile));
        std::string name;
        size_t size = 0;
        while (in >> name >> size && in.get() == '\n') {
            std::string value(size, '\0');
            in.read(value.data(), static_cast<std::streamsize>(size));
            in.get();
            facts[name] = value;
        }
        unlink(sb.hostPath(kFactsFile).c_str());
    }
    facts["exit"] = std::to_string(status);
    return facts;
}

}  // namespace boot_probe
