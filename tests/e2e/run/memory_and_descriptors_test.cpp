// A whole update run, watched from outside: the programs it starts inherit
// nothing but their standard streams, and memcheck finds no leak and no
// invalid access in a successful run nor in one that rolls back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_env.h"

namespace run_env {
namespace {

constexpr const char *kFdLog = "/tmp/.inherited-fds";
constexpr const char *kRealDir = "/usr/lib/fd-watch";

// Programs the run starts, each replaced by a script that writes down the
// descriptors it was started with and then runs the real program.
const std::vector<std::string> kWatched = {"/bin/cp", "/bin/sync", "/usr/bin/xz", "/usr/bin/cksum", "/bin/grep"};

std::string BaseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

void WatchDescriptors(sandbox::Sandbox &box)
{
    box.runCommand({"/bin/mkdir", "-p", kRealDir});
    for (const auto &program : kWatched) {
        const std::string real = std::string(kRealDir) + "/" + BaseName(program);
        ASSERT_EQ(box.runCommand({"/bin/cp", "-p", program, real}).exitStatus, 0) << program;
        // The shell reads this script through a descriptor of its own, which is
        // the only one besides the standard streams allowed to show up.
        box.writeFile(program, sandbox::File::executable("#!/bin/sh\n"
                                                         "echo \"== " + program + "\" >> " + kFdLog + "\n"
                                                         "ls -l /proc/$$/fd | sed -n 's/.* \\([0-9]*\\) -> /\\1 /p' >> " +
                                                         kFdLog + "\n"
                                                         "exec " + real + " \"$@\"\n"));
    }
}

TEST_F(UpdateRun, StartedProgramsInheritOnlyTheirStandardStreams)
{
    const sandbox::RunResult r = Run({.before = WatchDescriptors, .args = {"-x"}});
    ASSERT_EQ(r.exitStatus, 0) << AllMessages();

    std::string program;
    std::vector<std::string> seen, leaked;
    for (const std::string &line : Split(box_->readFile(kFdLog))) {
        if (line.rfind("== ", 0) == 0) {
            program = line.substr(3);
            seen.push_back(program);
            continue;
        }
        const std::string fd = line.substr(0, line.find(' '));
        const std::string target = line.substr(line.find(' ') + 1);
        // The shell's own descriptor of the script (its path resolved), and
        // the test clock's shared memory, which libfaketime opens in every
        // process without close-on-exec: neither is the updater's.
        const bool script = target == program || target == "/usr" + program;
        if (fd == "0" || fd == "1" || fd == "2" || script || target.rfind("/dev/shm/faketime_shm_", 0) == 0) continue;
        leaked.push_back(program + ": " + line);
    }
    for (const auto &watched : kWatched) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), watched), seen.end()) << watched << " never ran";
    }
    EXPECT_TRUE(leaked.empty()) << ::testing::PrintToString(leaked);
}

// libfaketime (the tests' fast clock) reads memory memcheck believes unset
// inside its own sleep; that is not the updater's.
constexpr const char *kSuppressions = "/tmp/.faketime.supp";
constexpr const char *kSuppressionText = "{\n   fast test clock\n   Memcheck:Cond\n   obj:*/libfaketime.so.1\n}\n"
                                         "{\n   fast test clock, values\n   Memcheck:Value8\n   obj:*/libfaketime.so.1\n}\n";

// memcheck over the updater itself (the programs it starts are not traced):
// an invalid access, a use of unset memory or a leak makes it end with 99.
class UnderValgrind : public UpdateRun {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "memcheck cannot run a program built with AddressSanitizer";
#endif
        if (access("/usr/bin/valgrind", X_OK) != 0) GTEST_SKIP() << "valgrind is not installed";
    }
    sandbox::RunResult RunWatched(Given given)
    {
        const auto before = given.before;
        given.before = [before](sandbox::Sandbox &box) {
            box.writeFile(kSuppressions, sandbox::File(kSuppressionText));
            if (before) before(box);
        };
        given.trace = false;
        given.command = {"/usr/bin/valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
                         "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=definite,indirect",
                         std::string("--suppressions=") + kSuppressions, std::string(kPatchDir) + "/updater"};
        given.command.insert(given.command.end(), given.args.begin(), given.args.end());
        return Run(given);
    }
};

TEST_F(UnderValgrind, SuccessfulRunHasNoLeakNorInvalidAccess)
{
    const sandbox::RunResult r = RunWatched({.args = {"-x"}});
    EXPECT_EQ(r.exitStatus, 0) << r.err << AllMessages();
    EXPECT_TRUE(Logged("Congratulations!! The update has been completed!!"));
}

TEST_F(UnderValgrind, RolledBackRunHasNoLeakNorInvalidAccess)
{
    const sandbox::RunResult r = RunWatched({.before = [](sandbox::Sandbox &box) {
                                                 Spoil(box, std::string(kPatchDir) + "/zImage");
                                             },
                                             .args = {"-x"}});
    EXPECT_EQ(r.exitStatus, 21) << r.err << AllMessages();
    ExpectBootAsBefore();
}

}  // namespace
}  // namespace run_env
