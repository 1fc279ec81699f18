// Nothing of a sandbox outlives it: processes, mounts, loop devices, directories.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "sandbox.h"
#include "support/temp_dir.h"

namespace {

using sandbox::Appliance;
using sandbox::Sandbox;

// Gives the target of a symbolic link such as a /proc namespace link, or an empty string when it
// cannot be read, since the error_code overload reports failure instead of throwing.
std::string Link(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::read_symlink(path, ec).string();
}

// What the sandbox made that the machine could see: its base directory and loop devices.
struct Traces {
    std::string base;
    std::vector<std::string> loops;  // /sys/dev/block/MAJ:MIN
};

// Must be called while the box lives: the loop paths come from the device numbers the box reports,
// for example device 7:3 gives /sys/dev/block/7:3.
Traces TracesOf(const Sandbox &box, const std::vector<std::string> &devices)
{
    Traces t;
    t.base = std::filesystem::path(box.root()).parent_path().string();
    for (const auto &d : devices) {
        const dev_t dev = box.deviceNumber(d);
        t.loops.push_back("/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
    }
    return t;
}

// The base directory must be gone from disk and from this process's mount table, and no loop
// device may still be backed by a file under it.
void ExpectGone(const Traces &t)
{
    EXPECT_FALSE(fileExists(t.base)) << t.base;
    const std::string mounts = readFile("/proc/self/mountinfo");
    EXPECT_EQ(mounts.find(t.base), std::string::npos) << mounts;
    for (const auto &loop : t.loops) {
        // A detached loop device has no backing file; a reused one has another.
        const std::string backing = readFile(loop + "/loop/backing_file");
        EXPECT_EQ(backing.find(t.base), std::string::npos) << loop << ": " << backing;
    }
}

// Two boot partitions, a system partition and one volume, so the sandbox has block devices such as
// /dev/kavoboot1, /dev/kavoboot2 and /dev/md0 to trace.
Appliance WithPartitions()
{
    Appliance a;
    a.boot1 = sandbox::Partition{};
    a.boot2 = sandbox::Partition{};
    a.systemPartition = sandbox::Partition{};
    a.volumes.push_back({});
    return a;
}

// Signal 0 sends nothing; kill only reports whether the process can still be signalled.
bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

TEST(SandboxCleanup, DestructionLeavesNothingAndRestoresTheProcess)
{
    // Taken before the sandbox exists, so the checks inside can see it switched namespaces and the
    // checks after can see it switched back.
    const std::string nsBefore = Link("/proc/self/ns/mnt"), ipcBefore = Link("/proc/self/ns/ipc");
    const std::string cwdBefore = Link("/proc/self/cwd");
    Traces traces;
    pid_t background = 0, detached = 0;
    {
        Sandbox box(WithPartitions());
        traces = TracesOf(box, {"/dev/kavoboot1", "/dev/kavoboot2", "/dev/md0"});
        EXPECT_NE(Link("/proc/self/ns/mnt"), nsBefore);
        EXPECT_NE(Link("/proc/self/ns/ipc"), ipcBefore);
        for (const auto &loop : traces.loops) EXPECT_NE(readFile(loop + "/loop/backing_file"), "") << loop;
        // Left mounted inside, still running, and escaped into its own session.
        ASSERT_EQ(
            box.runCommand({"/bin/sh", "-c", "mkdir -p /tmp/bootmnt && mount /dev/kavoboot2 /tmp/bootmnt"}).exitStatus,
            0);
        background = box.start({"/bin/sleep", "1000"}).pid();
        // setsid puts this sleep in a new session, and echo $! prints its pid so the test can
        // check it after the box is destroyed.
        const auto r = box.runCommand({"/bin/sh", "-c", "setsid /bin/sleep 1000 >/dev/null 2>&1 & echo $!"});
        detached = std::stoi(r.out);
        EXPECT_TRUE(Alive(background));
        EXPECT_TRUE(Alive(detached));
    }
    // The box's destructor ran at the closing brace above, so both sleeps must have been killed by
    // it.
    EXPECT_FALSE(Alive(background));
    EXPECT_FALSE(Alive(detached));
    ExpectGone(traces);
    EXPECT_EQ(Link("/proc/self/ns/mnt"), nsBefore);
    EXPECT_EQ(Link("/proc/self/ns/ipc"), ipcBefore);
    EXPECT_EQ(Link("/proc/self/cwd"), cwdBefore);
}

TEST(SandboxCleanup, AFailingTestStillCleansUp)
{
    const std::string nsBefore = Link("/proc/self/ns/mnt");
    Traces traces;
    // The throw unwinds through the Sandbox destructor, which alone must undo everything.
    try {
        Sandbox box(WithPartitions());
        traces = TracesOf(box, {"/dev/kavoboot1", "/dev/kavoboot2", "/dev/md0"});
        throw std::runtime_error("test failed");
    } catch (const std::runtime_error &) {
    }
    ExpectGone(traces);
    EXPECT_EQ(Link("/proc/self/ns/mnt"), nsBefore);
}

TEST(SandboxCleanup, AnApplianceThatCannotBeBuiltLeavesNothing)
{
    const std::string nsBefore = Link("/proc/self/ns/mnt");
    const std::string prefix = "appliance-sandbox." + std::to_string(getpid()) + ".";
    Appliance a = WithPartitions();
    // /proc/version is a file, so nothing can be created below it and construction fails partway.
    a.files["/proc/version/below-a-file"] = "x";  // cannot be created
    EXPECT_THROW(Sandbox box(a), std::system_error);
    EXPECT_EQ(Link("/proc/self/ns/mnt"), nsBefore);
    for (const auto &e : std::filesystem::directory_iterator("/tmp"))
        EXPECT_FALSE(e.path().filename().string().starts_with(prefix)) << e.path();
    EXPECT_EQ(readFile("/proc/self/mountinfo").find(prefix), std::string::npos);
    // And the next sandbox works.
    Sandbox next(Appliance{});
    EXPECT_EQ(next.runCommand({"/bin/true"}).exitStatus, 0);
}

TEST(SandboxCleanup, OnlyOneSandboxAtATime)
{
    Sandbox first(Appliance{});
    // The first sandbox stays usable after the second one is refused.
    EXPECT_THROW(Sandbox second(Appliance{}), std::runtime_error);
    EXPECT_EQ(first.runCommand({"/bin/true"}).exitStatus, 0);
}

}  // namespace
