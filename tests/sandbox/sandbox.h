// The simulated appliance end-to-end tests and the demo run the updater in.
//
// A Sandbox puts the calling process into private mount and IPC namespaces,
// overlays the machine's root with a fresh upper layer and builds the
// appliance described by an Appliance record on it: /etc.defaults, the boot
// partitions and the system partition as loop-backed ext2 images, volumes as
// size-limited tmpfs mounts, kernel files as regular files, recording
// stand-ins for platform programs, and a /dev/log listener that keeps every
// syslog line. Programs run chrooted into it. The destructor kills what still
// runs inside, unmounts everything, detaches the loop devices and returns the
// process to its own namespaces.
//
// One Sandbox at a time per process: it owns the process's namespaces while it
// lives. Processes the test forks itself while a Sandbox lives must be waited
// for before the Sandbox is destroyed.
#pragma once

#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/planted_path.h"
#include "support/syslog_socket.h"

namespace sandbox {

// The boot lock's System V semaphore key.
inline constexpr int kBootLockKey = 154359816;

// One entry of a file tree: a regular file (default), a symbolic link, a
// directory, or a copy of a file inside the sandbox (in the patch: for example
// a stand-in, installed before the patch is written).
struct File {
    enum class Kind { Regular, Symlink, Directory, Copy };
    Kind kind = Kind::Regular;
    std::string contents;  // file contents, the link's target, or the path copied
    mode_t mode = 0644;

    File() = default;
    File(std::string text) : contents(std::move(text)) {}
    File(const char *text) : contents(text) {}
    static File executable(std::string text);
    static File symlink(std::string target);
    static File directory(mode_t mode = 0755);
    static File copyOf(std::string inside, mode_t mode = 0755);
};
// Absolute path (or path relative to a partition's root) -> entry.
using FileTree = std::map<std::string, File>;

// A block device backed by a loop device.
struct Partition {
    FileTree files;  // an ext2 file system made from these entries
    std::size_t sizeKiB = 8192;
    std::optional<std::string> raw;  // image bytes instead of a file system (padded with zeros)
};

// A data volume: a tmpfs of the given size mounted at mountPoint.
struct Volume {
    std::string mountPoint = "/volume1";
    std::size_t sizeKiB = 256 * 1024;
    bool readOnly = false;
    std::string source = "/dev/vg1/volume_1";  // mount source shown in /proc/mounts
    FileTree files;                            // paths relative to the mount point
};

// A platform program replaced by the recording stand-in: every call appends
// its arguments to the call log, prints `out` and exits with `exitStatus`.
struct Program {
    int exitStatus = 0;
    std::string out;
};

// A partition of a board's raw flash; the nth of the table is "/dev/mtd<n>".
struct FlashPartition {
    std::string name;
    std::uint64_t offset = 0;  // bytes from the start of the flash
    std::uint64_t size = 0;
    std::uint64_t dataLength = 0;  // what an msys driver reports as written in it
};

// A request of the device layer that fails with `error`.
struct DeviceFailure {
    std::string device;     // "/dev/mtd2", "/dev/kavobios"
    std::string request;    // "open", "read", "write" or "ioctl"
    std::uint64_t arg = 0;  // ioctl: the request code; read, write: the partition offset from which it fails
    int error = EIO;
    unsigned times = 0;  // how many times it fails (0: every time)
};

// Devices this machine has no driver for, answered by the test-only device
// layer of platform/ (preloaded into every program of the sandbox): the
// platform control device "/dev/kavobios" and the raw flash "/dev/mtd<n>".
struct Board {
    bool controlDevice = true;
    std::array<unsigned char, 7> clock{};  // real-time clock answer: second, minute, hour, ...
    std::uint64_t flashSize = 0;           // 0: no flash
    std::uint32_t eraseSize = 16384;
    bool msys = false;  // the flash driver keeps the partition table (format and partition requests)
    std::vector<FlashPartition> partitions;
    std::string flash;        // contents from offset 0; the rest reads 0xFF
    std::size_t maxRead = 0;  // a read of a flash device returns at most this many bytes (0: any)
    std::vector<DeviceFailure> failures;
};

// One request the device layer answered.
struct DeviceRequest {
    pid_t pid = 0;
    std::string device;
    std::string request;                   // "open", "close", "read", "write" or "ioctl"
    unsigned long code = 0;                // ioctl request code
    std::uint64_t offset = 0, length = 0;  // read, write: position and bytes asked for; open: the flags
    long result = 0;
    int error = 0;
    std::string in, out;  // bytes handed to and from the device
};

struct Appliance {
    FileTree files;                                   // absolute paths, e.g. "/etc.defaults/VERSION", "/sys/..."
    std::map<std::string, std::string> capabilities;  // key="value" lines of /etc.defaults/kavoinfo.conf
    bool initrd = true;                               // /initrd present (a normally booted system)
    std::optional<Partition> boot1, boot2;            // /dev/kavoboot1, /dev/kavoboot2
    std::optional<Partition> systemPartition;
    std::string systemDevice = "/dev/md0";
    std::map<std::string, Partition> devices;  // further block devices, by path
    std::vector<Volume> volumes;
    // Contents of /proc/sys/kernel/kavo_hw_version, kavo_install_flag and
    // /sys/class/dmi/id/product_name; nullopt leaves the file out.
    std::optional<std::string> hwVersion = "HXR1200\n";
    std::optional<std::string> installFlag = "0";
    std::optional<std::string> productName;
    std::map<std::string, Program> programs;  // absolute path -> behaviour
    std::vector<std::string> absent;          // paths of the machine's root hidden in the sandbox
    std::optional<Board> board;               // devices answered by the test-only device layer
    // Serial ports ("/dev/ttyS1"): each one end of a pseudo-terminal pair
    // whose other end the test reads (Sandbox::serialRead).
    std::vector<std::string> serialPorts;
    std::map<std::string, std::string> hostFiles;  // path inside -> file of this machine copied there (mode kept)
    // What uname(2) answers the sandbox's programs for the machine and the
    // kernel release (a preloaded layer; nullopt: the kernel's own answer).
    struct Uname {
        std::string machine;
        std::string release;
    };
    std::optional<Uname> uname;
    // "/dual_glibc": the alternative runtime tree, which here is the sandbox's
    // root seen a second time (with its /proc, /dev, /tmp and /run), so that
    // programs chrooted into it run and record their calls as usual.
    bool dualGlibc = false;
};

// The patch the updater is started from.
struct Patch {
    std::string dir = "/volume1/@autoupdate";
    FileTree files;           // relative to dir
    bool withUpdater = true;  // copy the built updater in as dir + "/updater"
};

// A line of the sandbox's /dev/log, with its sender as the kernel reported it.
using SyslogLine = ::SyslogLine;

// One call of a recording stand-in.
struct Call {
    std::string program;            // path inside the sandbox
    std::vector<std::string> args;  // without argv[0]
};

struct RunResult {
    int exitStatus = -1;  // exit code, or 128 + signal number
    bool signaled = false;
    pid_t pid = 0;
    std::string out, err;
    // /tmp/update.progress, /tmp/update.message and /var/log/kavoupdate.log
    // after the run ("" when absent or not a regular file).
    std::string progress, message, history;
    std::vector<SyslogLine> syslog;  // lines received while the process ran
    int semValue = -1;               // value of the boot lock semaphore, -1 when there is none
};

struct RunOptions {
    std::string cwd;  // working directory; "" = the patch directory for the updater, "/" for other programs
    // Added to PATH, HOME and the sanitizer settings; an LD_PRELOAD comes after the sandbox's own layer.
    std::map<std::string, std::string> env;
    std::string input;  // standard input
    // Started stopped, before its program runs: start returns once it is
    // stopped (or has ended), and it runs when released (Sandbox::release, or
    // SIGCONT from anyone). Lets a watcher get ready before the program starts.
    bool held = false;
};

// A process started in the background; Sandbox::wait collects it.
class Process {
public:
    pid_t pid() const { return pid_; }

private:
    friend class Sandbox;
    explicit Process(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

class Sandbox {
public:
    explicit Sandbox(const Appliance &appliance, const Patch &patch = {});
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    // Runs the updater copied into the patch directory with these arguments.
    RunResult run(const std::vector<std::string> &args, const RunOptions &options = {});
    // Runs any program of the sandbox; argv[0] is its path inside.
    RunResult runCommand(const std::vector<std::string> &argv, const RunOptions &options = {});
    Process start(const std::vector<std::string> &argv, const RunOptions &options = {});
    Process startUpdater(const std::vector<std::string> &args, const RunOptions &options = {});
    // Lets a process started held run.
    void release(Process process);
    RunResult wait(Process process);
    // Waits at most timeoutMs; nullopt while the process still runs.
    std::optional<RunResult> waitFor(Process process, int timeoutMs);
    // Forks, chroots into the sandbox (cwd there) and runs fn; returns what fn
    // returns as an exit status (128 + signal number if the child dies of one).
    // The child shares this process's standard streams; assertions made in it
    // do not reach the test, so fn reports through its result.
    int runFunction(const std::function<int()> &fn, const std::string &cwd = "/");

    // Plants an entry at a path inside as another user (PlantHere of
    // support/planted_path.h, run inside): what a hostile local user leaves
    // at a fixed path before the updater runs. 0, or the errno of the failed step.
    int plantAs(Planted kind, const std::string &inside, const std::string &arg = "", const char *szUser = "nobody");

    // The updater's path inside the sandbox.
    std::string updaterPath() const;
    const std::string &patchDir() const { return patchDir_; }
    // The sandbox's root as this process sees it; hostPath maps a path inside to it.
    const std::string &root() const { return root_; }
    std::string hostPath(const std::string &inside) const;

    bool exists(const std::string &inside) const;
    std::string readFile(const std::string &inside) const;  // throws when unreadable
    void writeFile(const std::string &inside, const File &file) const;

    // Entries of a block device's file system, read through a temporary mount:
    // path relative to its root -> contents (regular files and link targets;
    // directories map to "").
    FileTree partitionFiles(const std::string &device) const;
    std::optional<std::string> partitionFile(const std::string &device, const std::string &path) const;
    // Device number of a block device path ("/dev/kavoboot1") of this sandbox.
    dev_t deviceNumber(const std::string &device) const;

    // The board's devices: every request answered so far, the flash contents
    // and its partition table as they are now (an msys board's driver can
    // partition it again).
    std::vector<DeviceRequest> deviceRequests() const;
    std::string flash() const;
    std::vector<FlashPartition> flashPartitions() const;
    // What the sandbox's programs wrote to a serial port since the last read,
    // waiting up to timeoutMs for at least `atLeast` bytes.
    std::string serialRead(const std::string &port, std::size_t atLeast = 1, int timeoutMs = 5000);
    // The port's line as the programs inside see it (for tcgetattr/tcsetattr).
    int serialLine(const std::string &port) const;

    std::vector<SyslogLine> syslog() const;  // every line received so far
    std::vector<Call> calls() const;         // every stand-in call so far
    int semValue() const;

private:
    struct State;
    void build(const Appliance &appliance, const Patch &patch);
    void buildDevices(const Appliance &appliance);
    Process startIn(const std::vector<std::string> &argv, const RunOptions &options);
    std::optional<RunResult> collect(pid_t pid, int timeoutMs);
    void killProcesses() noexcept;
    void teardown() noexcept;
    static std::set<pid_t> ChildPids();

    std::unique_ptr<State> state_;
    std::string root_;
    std::string patchDir_;
};

// A plausible HXR appliance: VERSION and kavoinfo.conf, /initrd, two boot
// partitions with a few files, /dev/md0 as system partition and /volume1.
Appliance SampleAppliance();
// A patch for it in /volume1/@autoupdate holding a VERSION file.
Patch SamplePatch();
// Contents for a sample image: bytes that do not repeat within a few KiB,
// the same for the same seed.
std::string SampleBytes(std::size_t size, unsigned seed);

// The name of a syslog priority ("err", "warning", ...).
const char *PriorityName(int priority);

}  // namespace sandbox
