// A whole update run, watched from outside: the programs it starts inherit
// nothing but their standard streams, and memcheck finds no leak and no
// invalid access in a successful run nor in one that rolls back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run_env.h"

namespace run_env {
namespace {

constexpr const char *kFdLog = "/tmp/.inherited-fds";
constexpr const char *kRealDir = "/usr/lib/fd-watch";
constexpr const char *kFdDir = "/tmp/.inherited-fds.d";  // one listing per start, named by its process id

// Programs the run starts, each replaced by a script that writes down the
// descriptors it was started with and then runs the real program.
const std::vector<std::string> kWatched = {"/bin/cp", "/bin/sync", "/usr/bin/xz", "/usr/bin/cksum", "/bin/grep"};

std::string BaseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

void WatchDescriptors(sandbox::Sandbox &box)
{
    box.runCommand({"/bin/mkdir", "-p", kRealDir});
    for (const auto &program : kWatched) {
        ASSERT_EQ(
            box.runCommand({"/bin/cp", "-p", program, std::string(kRealDir) + "/" + BaseName(program)}).exitStatus, 0)
            << program;
    }
    // The listing is made by find writing its own file: a redirection would
    // make the shell keep a saved copy of its output among its descriptors.
    box.runCommand({"/bin/mkdir", "-p", kFdDir});
    for (const auto &program : kWatched) {
        box.writeFile(program, sandbox::File::executable("#!/bin/sh\n"
                                                         "echo \"$$ " +
                                                         program + " $*\" >> " + kFdLog +
                                                         "\n"
                                                         "find /proc/$$/fd/ -mindepth 1 -fprintf " +
                                                         kFdDir +
                                                         "/$$ '%f -> %l\\n'\n"
                                                         "exec " +
                                                         kRealDir + "/" + BaseName(program) + " \"$@\"\n"));
    }
}

// One descriptor of a watched program's listing: "3 -> /dev/null".
struct Descriptor {
    int fd = -1;
    std::string target;
};

std::optional<Descriptor> ParseDescriptor(const std::string &line)
{
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) return std::nullopt;
    return Descriptor{std::atoi(line.substr(0, arrow).c_str()), line.substr(arrow + 4)};
}

TEST_F(UpdateRun, StartedProgramsInheritOnlyTheirStandardStreams)
{
    const sandbox::RunResult r = Run({.before = WatchDescriptors, .args = {"-x"}});
    ASSERT_EQ(r.exitStatus, 0) << AllMessages();

    // Per start: the program with its arguments, then its descriptors.
    std::vector<std::pair<std::string, std::vector<Descriptor>>> starts;
    for (const std::string &line : Split(box_->readFile(kFdLog))) {
        const std::string pid = line.substr(0, line.find(' '));
        std::vector<Descriptor> descriptors;
        for (const std::string &entry : Split(box_->readFile(std::string(kFdDir) + "/" + pid))) {
            if (const auto d = ParseDescriptor(entry)) descriptors.push_back(*d);
        }
        starts.push_back({line.substr(line.find(' ') + 1), descriptors});
    }
    std::vector<std::string> seen, leaked;
    for (const auto &[start, descriptors] : starts) {
        const std::string program = start.substr(0, start.find(' '));
        seen.push_back(program);
        for (const auto &d : descriptors) {
            // The shell that runs the script reads it through a descriptor of
            // its own (the path resolved); the test clock's shared memory is
            // opened by libfaketime in every process without close-on-exec.
            // Neither is the updater's.
            const bool shell = d.target == program || d.target == "/usr" + program;
            if (d.fd <= 2 || shell || d.target.rfind("/dev/shm/faketime_shm_", 0) == 0) continue;
            leaked.push_back(start + ": " + std::to_string(d.fd) + " -> " + d.target);
        }
    }
    for (const auto &watched : kWatched) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), watched), seen.end()) << watched << " never ran";
    }
    EXPECT_TRUE(leaked.empty()) << ::testing::PrintToString(leaked);
}

// libfaketime (the tests' fast clock) reads memory memcheck believes unset
// inside its own sleep; that is not the updater's.
constexpr const char *kSuppressions = "/tmp/.faketime.supp";
constexpr const char *kSuppressionText =
    "{\n   fast test clock\n   Memcheck:Cond\n   obj:*/libfaketime.so.1\n}\n"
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
        given.command = {"/usr/bin/valgrind",
                         "-q",
                         "--error-exitcode=99",
                         "--leak-check=full",
                         "--errors-for-leak-kinds=definite,indirect",
                         "--show-leak-kinds=definite,indirect",
                         std::string("--suppressions=") + kSuppressions,
                         std::string(kPatchDir) + "/updater"};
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
    const sandbox::RunResult r = RunWatched(
        {.before = [](sandbox::Sandbox &box) { Spoil(box, std::string(kPatchDir) + "/zImage"); }, .args = {"-x"}});
    EXPECT_EQ(r.exitStatus, 21) << r.err << AllMessages();
    ExpectBootAsBefore();
}

}  // namespace
}  // namespace run_env
