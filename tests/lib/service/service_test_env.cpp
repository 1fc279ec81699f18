/*
 * Builds the isolated file system that the service store tests run in, plus the syslog receiver
 * they read from. A global gtest environment is set up once before any test. It moves the process
 * into its own mount namespace and makes every mount private. It then calls MountPrivateTmp,
 * overlays /usr and /dev with upper layers under /tmp/.ns, puts a tmpfs on /run and binds a socket
 * at /dev/log. A background thread drains that socket into a line list, which TakeLogLines hands
 * out and empties. ServiceStoreTest::SetUp wipes the store's trees and discards old log lines
 * before each test.
 */
#include "service_test_env.h"

#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/private_mounts.h"
#include "support/syslog_socket.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace servicetest {
namespace {

void Check(bool ok, const std::string &what)
{
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The mount point is also the lower layer, so the existing tree shows through and every write
// lands in scratch/upper.
void MountOverlay(const std::string &lower, const std::string &scratch)
{
    const std::string upper = scratch + "/upper";
    const std::string work = scratch + "/work";
    fs::create_directories(upper);
    fs::create_directories(work);
    const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    Check(mount("overlay", lower.c_str(), "overlay", 0, options.c_str()) == 0, "overlay on " + lower);
}

// The receiving end of "/dev/log". A thread drains the socket so that a
// burst of lines never blocks the logging process; TakeLogLines reads what
// is still queued, so every line sent before the call is returned.
class LogCollector {
public:
    void Start()
    {
        // A leftover /dev/log in the overlay would make the bind fail, so it is removed first.
        unlink("/dev/log");
        fd_ = BindSyslogSocket("/dev/log");
        Check(fd_ >= 0, "bind /dev/log");
        thread_ = std::thread([this] { Run(); });
    }

    void Stop()
    {
        // The thread polls with a 50 ms timeout, so it sees stop_ within about that time and the
        // join returns.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }

    // Draining under the lock picks up datagrams the thread has not reached yet, so nothing sent
    // before the call is missed. The exchange leaves lines_ empty.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        DrainLocked();
        return std::exchange(lines_, {});
    }

private:
    void Run()
    {
        while (!stop_) {
            pollfd pfd{fd_, POLLIN, 0};
            // The lock is taken only when the socket is readable. The timeout lets the loop
            // recheck stop_.
            if (poll(&pfd, 1, 50) > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                DrainLocked();
            }
        }
    }

    void DrainLocked()
    {
        for (std::string &datagram : ReceivePendingDatagrams(fd_)) {
            lines_.push_back(ParseSyslogDatagram(std::move(datagram)).text);
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

LogCollector g_collector;

class PrivateRootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Check(unshare(CLONE_NEWNS) == 0, "unshare(CLONE_NEWNS)");
        // Private propagation keeps the mounts made below out of the host's namespace.
        Check(mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0, "make / private");
        // The working directory (the build tree, which may lie below /tmp) stays reachable.
        MountPrivateTmp("mode=1777");
        // /tmp is set up before the overlays because their upper and work directories live under
        // it.
        MountOverlay("/usr", "/tmp/.ns/usr");
        MountOverlay("/dev", "/tmp/.ns/dev");
        Check(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") == 0, "tmpfs on /run");
        g_collector.Start();
    }

    void TearDown() override { g_collector.Stop(); }
};

// Registering during static initialisation makes gtest run SetUp before the first test. gtest
// takes ownership of the environment object.
[[maybe_unused]] ::testing::Environment *const g_environment = ::testing::AddGlobalTestEnvironment(
    new PrivateRootEnvironment);

}  // namespace

std::vector<std::string> TakeLogLines() { return g_collector.Take(); }

bool HasLine(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

void ServiceStoreTest::SetUp()
{
    // Removing whole trees also clears files outside the three layer directories, such as the
    // escape targets.
    fs::remove_all("/usr/kavo");
    fs::remove_all("/run/kavoservice");
    fs::create_directories(kDefaultDir);
    fs::create_directories(kOverrideDir);
    fs::create_directories(kRuntimeDir);
    // Discards pending lines, so TakeLogLines in a test returns only that test's messages.
    TakeLogLines();
}

void ServiceStoreTest::WriteLayer(const std::string &path, const std::string &json)
{
    fs::create_directories(fs::path(path).parent_path());
    writeFile(path, json);
}

vlibc::JsonPtr ServiceStoreTest::ReadJson(const std::string &path)
{
    return vlibc::JsonPtr(json_object_from_file(path.c_str()));
}

std::string JsonText(json_object *pObj)
{
    // Plain output has no optional spacing, so the text depends only on the object.
    return pObj == nullptr ? std::string("(null)") : json_object_to_json_string_ext(pObj, JSON_C_TO_STRING_PLAIN);
}

}  // namespace servicetest
