// Appliances with the hardware of the hardware tests (control device, serial
// ports, raw flash) and the probe program that calls the operations inside.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox.h"

namespace hw_test {

inline constexpr const char *kProbe = "/usr/bin/hw-probe";
inline constexpr const char *kControl = "/dev/kavobios";
inline constexpr unsigned long kHwCommand = 0xC0904B01UL;
inline constexpr unsigned long kAutoPowerOn = 0xC1344B13UL;

// An appliance with the control device and the probe program.
inline sandbox::Appliance WithControlDevice()
{
    sandbox::Appliance a = sandbox::SampleAppliance();
    a.board = sandbox::Board{};
    a.hostFiles[kProbe] = HW_PROBE;
    return a;
}

// What one run of the probe printed ("name=value" lines), with the run.
struct ProbeRun {
    sandbox::RunResult run;
    std::map<std::string, std::string> values;
    std::string operator[](const std::string &name) const
    {
        const auto it = values.find(name);
        return it == values.end() ? "(none)" : it->second;
    }
    // Every printed line in order (for values printed more than once).
    std::vector<std::string> lines;
};

inline ProbeRun Probe(sandbox::Sandbox &box, const std::vector<std::string> &args,
                      const sandbox::RunOptions &options = {})
{
    std::vector<std::string> argv{kProbe};
    argv.insert(argv.end(), args.begin(), args.end());
    ProbeRun result{box.runCommand(argv, options), {}, {}};
    std::istringstream out(result.run.out);
    std::string line;
    while (std::getline(out, line)) {
        result.lines.push_back(line);
        const auto eq = line.find('=');
        if (eq != std::string::npos) result.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return result;
}

// The device layer's requests of one kind (an ioctl code, or any code for 0).
inline std::vector<sandbox::DeviceRequest> Requests(const sandbox::Sandbox &box, const std::string &device,
                                                    const std::string &request, unsigned long code = 0)
{
    std::vector<sandbox::DeviceRequest> found;
    for (const auto &r : box.deviceRequests()) {
        if (r.device == device && r.request == request && (code == 0 || r.code == code)) found.push_back(r);
    }
    return found;
}

// Little-endian bytes of an integer of `width` bytes.
inline std::string LittleEndian(int64_t value, int width)
{
    std::string bytes;
    for (int i = 0; i < width; ++i) bytes += static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF);
    return bytes;
}

// Lines "<source>:<line> <message>" logged from that source file with exactly that message.
inline size_t CountMessages(const std::vector<sandbox::SyslogLine> &lines, std::string_view source,
                            std::string_view message)
{
    size_t n = 0;
    for (const auto &line : lines) n += line.source() == source && line.message() == message;
    return n;
}

// Syslog lines whose text matches the regular expression.
inline size_t CountLines(const std::vector<sandbox::SyslogLine> &lines, const std::string &pattern)
{
    const std::regex re(pattern);
    size_t n = 0;
    for (const auto &line : lines) n += std::regex_search(line.text, re);
    return n;
}

}  // namespace hw_test
