// What a sandbox shows its programs, and that none of it reaches the machine.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "sandbox.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace {

using sandbox::Appliance;
using sandbox::Sandbox;

// A host path's state, to prove the sandbox left it as it was.
std::string HostState(const std::string &path)
{
    // lstat looks at a symlink itself rather than what it points to. The inode, size and
    // nanosecond mtime together change when a path is written, replaced or touched. Any lstat
    // failure is reported as "absent".
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "absent";
    return "present " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// With a count and flags of 0, semget only looks up an existing set: it returns the id, or -1 when
// no set has the key. The test compares this value before and after the sandbox.
int HostSemaphore() { return semget(sandbox::kBootLockKey, 0, 0); }

TEST(SandboxIsolation, WritesInsideNeverReachTheMachine)
{
    // These are the paths the script inside writes to or that the appliance description creates
    // inside.
    const char *paths[] = {"/tmp/update.progress",
                           "/tmp/update.message",
                           "/etc.defaults",
                           "/var/log/kavoupdate.log",
                           "/volume1",
                           "/initrd",
                           "/usr/bin/cksum.gnu"};
    std::map<std::string, std::string> before;
    // Each state is recorded before the sandbox exists, so the comparison at the end covers its
    // whole life.
    for (const char *p : paths) before[p] = HostState(p);
    const int semBefore = HostSemaphore();
    const std::string hostCksum = readFile("/usr/bin/cksum");

    {
        Appliance a;
        // A default-constructed volume is enough for the script to touch /volume1/f.
        a.volumes.push_back({});
        a.files["/etc.defaults/VERSION"] = "buildnumber=\"42661\"\n";
        Sandbox box(a);
        // The steps are chained with &&, so exit status 0 means every write inside succeeded,
        // including the overwrite of /usr/bin/cksum and the write to /etc.defaults.
        const auto r = box.runCommand(
            {"/bin/sh", "-c",
             "echo 'A:10:      ' > /tmp/update.progress && echo 'extramsg=\"x\"' > /tmp/update.message && "
             "echo line >> /var/log/kavoupdate.log && echo changed > /etc.defaults/VERSION && "
             "touch /volume1/f && echo replaced > /usr/bin/cksum"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        // progress and history carry the contents of the progress file and the update log as they
        // stood after this run.
        EXPECT_EQ(r.progress, "A:10:      \n");
        EXPECT_EQ(r.history, "line\n");
        // The boot lock made inside is the sandbox's own.
        ASSERT_EQ(box.runFunction([] {
            // IPC_EXCL makes creation fail if a set with that key is already visible inside, so
            // success shows that the key was free there.
            const int id = semget(sandbox::kBootLockKey, 1, IPC_CREAT | IPC_EXCL | 0666);
            return id >= 0 && semctl(id, 0, SETVAL, 1) == 0 ? 0 : 1;
        }),
                  0);
        // semValue reads the set made inside, which the program set to 1.
        EXPECT_EQ(box.semValue(), 1);
        EXPECT_EQ(box.readFile("/etc.defaults/VERSION"), "changed\n");
    }

    // The inner scope has closed and the sandbox is destroyed. Every path, the semaphore lookup
    // and the cksum bytes must be as they were before.
    for (const char *p : paths) EXPECT_EQ(HostState(p), before[p]) << p;
    // semBefore may be -1. Equality then means no set with the key was created on the machine.
    EXPECT_EQ(HostSemaphore(), semBefore);
    EXPECT_EQ(readFile("/usr/bin/cksum"), hostCksum);
}

TEST(SandboxIsolation, ASecondSandboxDoesNotSeeTheFirstOnesFiles)
{
    Appliance a;
    a.volumes.push_back({});
    {
        // The first sandbox lives in its own scope, so it is destroyed before the second one is
        // built from the same description.
        Sandbox first(a);
        ASSERT_EQ(first
                      .runCommand({"/bin/sh", "-c",
                                   "touch /tmp/mark /volume1/mark /etc/sandbox-mark /var/log/mark /run/mark && "
                                   "echo 1 > /tmp/update.progress"})
                      .exitStatus,
                  0);
        EXPECT_TRUE(first.exists("/etc/sandbox-mark"));
    }
    Sandbox second(a);
    for (const char *p : {"/tmp/mark", "/volume1/mark", "/etc/sandbox-mark", "/var/log/mark", "/run/mark"})
        EXPECT_FALSE(second.exists(p)) << p;
    // test -e exits 1 when the file is absent. An empty progress and a semValue of -1 show that
    // nothing carried over.
    const auto r = second.runCommand({"/bin/sh", "-c", "test -e /tmp/update.progress"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.progress, "");
    EXPECT_EQ(r.semValue, -1);
}

TEST(SandboxIsolation, HostLogDirectoryContentsAreHidden)
{
    // /var/log and /etc.defaults start empty whatever the machine holds.
    Sandbox box(Appliance{});
    const auto r = box.runCommand({"/bin/sh", "-c", "ls -A /var/log /etc.defaults"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // ls -A lists the two directories in sorted order, each with a header. Empty listings leave
    // only the headers, separated by a blank line.
    EXPECT_EQ(r.out, "/etc.defaults:\n\n/var/log:\n");
}

// What the appliance description puts in place, as the programs see it.
struct Fact {
    const char *name;
    void (*describe)(Appliance &);
    const char *script;  // exits 0 when the fact holds inside
};

// gtest prints the case's name instead of the struct's bytes when a case fails.
void PrintTo(const Fact &c, std::ostream *os) { *os << c.name; }

const Fact kFacts[] = {
    {"InitrdPresent", [](Appliance &a) { a.initrd = true; }, "test -d /initrd"},
    {"InitrdAbsent", [](Appliance &a) { a.initrd = false; }, "test ! -e /initrd"},
    {"Capabilities",
     [](Appliance &a) {
         a.files["/etc.defaults/kavoinfo.conf"] = "unique=\"m\"\n";
         // The expected file keeps its own line first, then the capabilities sorted by key:
         // support_emmc_boot before supportraid. Command substitution strips trailing newlines, so
         // a final newline does not matter.
         a.capabilities = {{"supportraid", "yes"}, {"support_emmc_boot", "no"}};
     },
     "test \"$(cat /etc.defaults/kavoinfo.conf)\" = \"$(printf 'unique=\"m\"\\nsupport_emmc_boot=\"no\"\\n"
     "supportraid=\"yes\"')\""},
    {"KernelFiles",
     [](Appliance &a) {
         // The values end with newlines, which $(cat) strips before the comparison. The last step
         // writes the install flag, so that file must be writable inside.
         a.hwVersion = "HXR3400-j\n";
         a.installFlag = "0";
         a.productName = "HXR3400\n";
     },
     "test \"$(cat /proc/sys/kernel/kavo_hw_version)\" = HXR3400-j && "
     "test \"$(cat /proc/sys/kernel/kavo_install_flag)\" = 0 && "
     "test \"$(cat /sys/class/dmi/id/product_name)\" = HXR3400 && echo 1 > /proc/sys/kernel/kavo_install_flag"},
    {"KernelFilesLeftOut",
     [](Appliance &a) {
         // Reset values must leave the files out entirely, rather than present and empty.
         a.hwVersion.reset();
         a.installFlag.reset();
         a.productName.reset();
     },
     "test ! -e /proc/sys/kernel/kavo_hw_version && test ! -e /proc/sys/kernel/kavo_install_flag && "
     "test ! -e /sys/class/dmi/id/product_name"},
    {"AbsentProgram",
     [](Appliance &a) {
         // Only the listed paths are removed; the /bin/sh check shows the rest of the system is
         // still there.
         a.absent = {"/usr/bin/xz", "/usr/share/doc"};
     },
     "test ! -e /usr/bin/xz && test ! -e /usr/share/doc && test -x /bin/sh"},
    {"FilesWithModesAndLinks",
     [](Appliance &a) {
         a.files["/usr/local/bin/hook.sh"] = sandbox::File::executable("#!/bin/sh\necho hooked\n");
         a.files["/etc/link"] = sandbox::File::symlink("/usr/local/bin/hook.sh");
         // Running the symlink runs its executable target and prints "hooked". stat %a prints the
         // octal mode, 700.
         a.files["/srv/empty"] = sandbox::File::directory(0700);
     },
     "test \"$(/etc/link)\" = hooked && test \"$(stat -c %a /srv/empty)\" = 700"},
    {"ProcAndDevices", [](Appliance &) {},
     "test -r /proc/self/status && test -c /dev/null && test -c /dev/urandom && test -S /dev/log && "
     "head -c 4 /dev/zero | wc -c | grep -qx 4"},
};

class ApplianceFacts : public testing::TestWithParam<Fact> {};

TEST_P(ApplianceFacts, HoldInside)
{
    Appliance a;
    GetParam().describe(a);
    Sandbox box(a);
    const auto r = box.runCommand({"/bin/sh", "-c", GetParam().script});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Sandbox, ApplianceFacts, testing::ValuesIn(kFacts), CaseName());

TEST(SandboxIsolation, ProgramsRunWithAPlainEnvironmentWhereAsked)
{
    Appliance a;
    a.volumes.push_back({});
    Sandbox box(a);
    sandbox::RunOptions options;
    options.cwd = "/volume1";
    // Only LANG is given, yet HOME and PATH appear in the output below, so the sandbox supplies
    // them. The host's own values are not passed in.
    options.env = {{"LANG", "C.UTF-8"}};
    options.input = "from stdin\n";
    const auto r = box.runCommand({"/bin/sh", "-c", "pwd; echo \"$LANG $HOME $PATH\"; cat; echo err >&2; exit 7"},
                                  options);
    EXPECT_EQ(r.exitStatus, 7);
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.out,
              "/volume1\nC.UTF-8 /root /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\nfrom stdin\n");
    EXPECT_EQ(r.err, "err\n");

    const auto killed = box.runCommand({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(killed.signaled);
    // A death by signal sets signaled and reports 128 plus the signal number.
    EXPECT_EQ(killed.exitStatus, 128 + SIGTERM);

    const auto missing = box.runCommand({"/no/such/program"});
    // A program that cannot be executed exits 127, with the reason on stderr.
    EXPECT_EQ(missing.exitStatus, 127);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
}

}  // namespace
