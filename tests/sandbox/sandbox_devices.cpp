// The board's devices (through the test-only device layer) and the serial
// ports (pseudo-terminal pairs) of the simulated appliance.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "device_layer.h"
#include "sandbox.h"
#include "sandbox_state.h"
#include "sandbox_util.h"

namespace sandbox {

using detail::ThrowErrno;
using vlibc::UniqueFd;

namespace {

// Writes the board as the line format the device layer reads: "control", a "clock" line of seven
// decimal bytes, "flash" with size, erase size and msys flag, "maxread", then one "part" line per
// partition and one "fail" line per failure. The partition name is last on its line, and
// flashPartitions reads it to the end of the line, so a name with spaces survives.
std::string BoardText(const Board &board)
{
    std::ostringstream text;
    text << "control " << (board.controlDevice ? 1 : 0) << "\nclock";
    for (unsigned char b : board.clock) text << ' ' << static_cast<unsigned>(b);
    text << "\nflash " << board.flashSize << ' ' << board.eraseSize << ' ' << (board.msys ? 1 : 0) << "\nmaxread "
         << board.maxRead << '\n';
    for (const FlashPartition &p : board.partitions)
        text << "part " << p.offset << ' ' << p.size << ' ' << p.dataLength << ' ' << p.name << '\n';
    for (const DeviceFailure &f : board.failures)
        text << "fail " << f.device << ' ' << f.request << ' ' << f.arg << ' ' << f.error << ' ' << f.times << '\n';
    return text.str();
}

// Owner-only character node; any mknod failure throws with the path in the message.
void MakeCharDevice(const std::string &path, unsigned major, unsigned minor)
{
    if (mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)) != 0) ThrowErrno("cannot create " + path);
}

// Decodes hex digit pairs into bytes, with "-" meaning no bytes. A trailing odd digit is dropped,
// so "41a" gives "A", and std::stoi throws on a pair that is not hex.
std::string Unhex(const std::string &text)
{
    std::string bytes;
    if (text == "-") return bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace

// Writes the board description and the full flash image where the device layer reads them, creates
// the nodes it answers, and names the layer in /etc/ld.so.preload so the sandbox's programs load
// it. Then each serial port gets a pseudo-terminal pair.
void Sandbox::buildDevices(const Appliance &appliance)
{
    State &s = *state_;
    if (appliance.board) {
        const Board &board = *appliance.board;
        // The image is exactly flashSize bytes, so the given contents must fit in it.
        if (board.flash.size() > board.flashSize) throw std::invalid_argument("flash contents larger than the flash");
        detail::WriteEntry(root_ + DEVICE_LAYER_BOARD, BoardText(board));
        // Erased flash reads 0xFF and the given contents overwrite its start: flashSize 16 with 4
        // bytes leaves 12 bytes of 0xFF.
        std::string flash(board.flashSize, '\xff');
        flash.replace(0, board.flash.size(), board.flash);
        detail::WriteEntry(root_ + DEVICE_LAYER_FLASH, flash);
        if (board.controlDevice) MakeCharDevice(root_ + DEVICE_LAYER_CONTROL_PATH, DEVICE_LAYER_CONTROL_MAJOR, 0);
        for (std::size_t n = 0; n < board.partitions.size(); ++n)
            MakeCharDevice(root_ + "/dev/mtd" + std::to_string(n), DEVICE_LAYER_MTD_MAJOR, 2 * n);
        detail::CopyFile(SANDBOX_DEVICE_LAYER, root_ + DEVICE_LAYER_LIBRARY, 0755);
        detail::WriteEntry(root_ + "/etc/ld.so.preload", std::string(DEVICE_LAYER_LIBRARY) + "\n");
        // startIn passes this on to Environment, which then adds the sanitizer setting for a
        // preloaded layer.
        s.deviceLayer = true;
    }

    for (const std::string &port : appliance.serialPorts) {
        State::Serial serial;
        // The master end stays with the test; serialRead reads what programs write to the port
        // from it.
        serial.master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!serial.master || grantpt(serial.master.get()) != 0 || unlockpt(serial.master.get()) != 0)
            ThrowErrno("cannot open a pseudo-terminal for " + port);
        char name[64];
        if (ptsname_r(serial.master.get(), name, sizeof name) != 0) ThrowErrno("ptsname");
        // The sandbox holds the other end open itself; serialLine hands this descriptor out for
        // terminal settings.
        serial.line.reset(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!serial.line) ThrowErrno(std::string("cannot open ") + name);
        // Non-blocking, so serialRead can drain what is buffered and then poll instead of blocking
        // in read.
        fcntl(serial.master.get(), F_SETFL, O_NONBLOCK);
        // The line appears at the port's path; programs inside open it there.
        const std::string target = root_ + port;
        // A bind mount needs an existing target, hence the empty regular file at the port's path.
        detail::WriteEntry(target, File());
        detail::Mount(name, target, "", MS_BIND, "");
        s.serials.emplace(port, std::move(serial));
    }
}

// Parses the log the device layer writes, one request per line: pid, device, request, hex ioctl
// code, offset, length, result, errno, and the bytes in and out as hex ("-" for none). A missing
// log gives an empty list; a line with too few fields throws.
std::vector<DeviceRequest> Sandbox::deviceRequests() const
{
    std::vector<DeviceRequest> requests;
    std::istringstream lines(detail::ReadOrEmpty(hostPath(DEVICE_LAYER_REQUESTS)));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        DeviceRequest r;
        std::string code, in, out;
        fields >> r.pid >> r.device >> r.request >> code >> r.offset >> r.length >> r.result >> r.error >> in >> out;
        if (!fields) throw std::runtime_error("unreadable device request: " + line);
        r.code = std::stoul(code, nullptr, 16);
        r.in = Unhex(in);
        r.out = Unhex(out);
        requests.push_back(std::move(r));
    }
    return requests;
}

std::string Sandbox::flash() const { return readFile(DEVICE_LAYER_FLASH); }

// Reads the table back from the board file, which an msys driver may have rewritten; only "part"
// lines count. fields.get() skips the single space before the name.
std::vector<FlashPartition> Sandbox::flashPartitions() const
{
    std::vector<FlashPartition> partitions;
    std::istringstream lines(readFile(DEVICE_LAYER_BOARD));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("part ")) continue;
        std::istringstream fields(line.substr(5));
        FlashPartition p;
        fields >> p.offset >> p.size >> p.dataLength;
        fields.get();
        std::getline(fields, p.name);
        partitions.push_back(p);
    }
    return partitions;
}

// Gathers output until at least atLeast bytes have come or the deadline passes, then returns what
// it has, which may be less. What is read is consumed, so the next call sees only newer output.
std::string Sandbox::serialRead(const std::string &port, std::size_t atLeast, int timeoutMs)
{
    const auto it = state_->serials.find(port);
    if (it == state_->serials.end()) throw std::invalid_argument("no serial port " + port + " in the sandbox");
    const int fd = it->second.master.get();
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) ThrowErrno("cannot read the serial port " + port);
        if (text.size() >= atLeast) return text;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) return text;
        pollfd p{fd, POLLIN, 0};
        // Its result is not checked: on readiness or timeout the loop reads again and rechecks the
        // deadline.
        poll(&p, 1, static_cast<int>(left.count()));
    }
}

// The descriptor stays owned by the sandbox and lives as long as it does.
int Sandbox::serialLine(const std::string &port) const
{
    const auto it = state_->serials.find(port);
    if (it == state_->serials.end()) throw std::invalid_argument("no serial port " + port + " in the sandbox");
    return it->second.line.get();
}

}  // namespace sandbox
