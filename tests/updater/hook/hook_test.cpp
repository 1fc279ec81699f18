// The hook runner with tables of its own: which entries apply to a build, how
// a child's end is seen, and where a failing hook stops the walk. The shipped
// tables run end to end through -k pre / -k post in the sandbox.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>

#include "checks/updater_hook.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace {

// Every action runs in a child: it leaves its trace in a file the test reads.
std::string gTracePath;

// An action that leaves its name in the trace and returns result.
template <char Name, std::int32_t Result>
std::int32_t Traced()
{
    std::ofstream(gTracePath, std::ios::app) << Name << '\n';
    return Result;
}
constexpr auto ReturnSeven = Traced<'s', 7>;
constexpr auto SucceedA = Traced<'a', 0>;
constexpr auto FailB = Traced<'b', 56>;
constexpr auto FailC = Traced<'c', 57>;
constexpr auto SucceedD = Traced<'d', 0>;

std::int32_t Return300() { return 300; }
std::int32_t Return256() { return 256; }
std::int32_t ExitThree() { std::exit(3); }
// An action that dies by the signal.
template <int Signal>
std::int32_t Die()
{
    std::raise(Signal);
    return 0;
}

class Hooks : public ::testing::Test {
protected:
    void SetUp() override { gTracePath = dir_.path() + "/trace"; }
    std::string trace() const { return fileExists(gTracePath) ? readFile(gTracePath) : ""; }

    TempDir dir_;
};

struct ApplyCase {
    const char *name;
    std::uint32_t version;
    std::uint32_t build;
    bool runs;
};

void PrintTo(const ApplyCase &c, std::ostream *os) { *os << c.name; }

class HookApplies : public Hooks, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(HookApplies, RunsOnlyUpToItsBuild)
{
    const UPDT_HOOK hook{GetParam().version, ReturnSeven, UPDT_HOOK_TYPE_HARD};
    const int result = UPDTHookExecute(&hook, GetParam().build);
    EXPECT_EQ(result, GetParam().runs ? 7 : 0);
    EXPECT_EQ(trace(), GetParam().runs ? "s\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Builds, HookApplies,
                         ::testing::Values(ApplyCase{"Below", 7000, 6999, true}, ApplyCase{"Equal", 7000, 7000, true},
                                           ApplyCase{"Above", 7000, 7001, false},
                                           ApplyCase{"UnreadableBuild", 7000, 0, true},
                                           ApplyCase{"AnyBuildLowest", 0, 0, true},
                                           ApplyCase{"AnyBuildHigh", 0, 7001, true},
                                           ApplyCase{"AnyBuildHighest", 0, 0xFFFFFFFFu, true},
                                           ApplyCase{"LargeVersionUnsigned", 0x80000000u, 7001, true}),
                         CaseName());

struct EndCase {
    const char *name;
    std::int32_t (*action)();
    int status;
};

void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

class HookEnd : public Hooks, public ::testing::WithParamInterface<EndCase> {};

// The runner sees the child's exit status; a child killed by a signal is a
// failure, never a success.
TEST_P(HookEnd, SeenByRunner)
{
    EXPECT_EQ(UPDTHookFork(GetParam().action), GetParam().status);
    const UPDT_HOOK hook{0, GetParam().action, 0};
    EXPECT_EQ(UPDTHookExecute(&hook, 7001), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Actions, HookEnd,
                         ::testing::Values(EndCase{"Success", SucceedA, 0},
                                           EndCase{"Result300IsLow8Bits", Return300, 44},
                                           EndCase{"Result256IsLow8Bits", Return256, 0},
                                           EndCase{"ExitingAction", ExitThree, 3},
                                           EndCase{"Killed", Die<SIGKILL>, 128 + SIGKILL},
                                           EndCase{"Terminated", Die<SIGTERM>, 128 + SIGTERM}),
                         CaseName());

TEST_F(Hooks, MissingEntryIsRefused)
{
    EXPECT_EQ(UPDTHookExecute(nullptr, 7000), -1);
    const UPDT_HOOK terminator{0, nullptr, 0};
    EXPECT_EQ(UPDTHookExecute(&terminator, 7000), -1);
}

struct WalkCase {
    const char *name;
    bool pre;
    std::int32_t typeOfB;  // the entry that fails with 56
    int result;
    const char *trace;
};

void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.name; }

class HookWalk : public Hooks, public ::testing::WithParamInterface<WalkCase> {};

// Table: a (succeeds), b (fails with 56, type varies), c (soft, fails with 57,
// bound to an older build than the running one), d (succeeds).
TEST_P(HookWalk, StopsOnlyAtAFailingHardPreHook)
{
    const UPDT_HOOK table[] = {
        {0, SucceedA, 0}, {7000, FailB, GetParam().typeOfB},  {6000, FailC, UPDT_HOOK_TYPE_HARD},
        {0, FailC, 1},    {0, SucceedD, UPDT_HOOK_TYPE_HARD}, {0, nullptr, 0},
    };
    EXPECT_EQ(UPDTRunHookTable(table, GetParam().pre ? 1 : 0, 6999), GetParam().result);
    EXPECT_EQ(trace(), GetParam().trace);
}

INSTANTIATE_TEST_SUITE_P(Tables, HookWalk,
                         ::testing::Values(WalkCase{"HardPreHookStops", true, UPDT_HOOK_TYPE_HARD, 56, "a\nb\n"},
                                           WalkCase{"SoftPreHookIgnored", true, 1, 0, "a\nb\nc\nd\n"},
                                           WalkCase{"PostHooksAllRun", false, UPDT_HOOK_TYPE_HARD, 0, "a\nb\nc\nd\n"}),
                         CaseName());

}  // namespace
