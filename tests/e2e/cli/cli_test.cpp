// The program's command line, run end to end in the simulated appliance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "support/case_name.h"

namespace {

using sandbox::RunResult;
using sandbox::Sandbox;
using testing::HasSubstr;
using testing::StartsWith;

// Splits the output at newlines. A trailing newline adds no empty last line, and empty text gives
// no lines, so the counts below match the printed lines exactly.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The program's syslog lines of the run whose message (after "file:line ") is
// exactly message.
std::vector<sandbox::SyslogLine> Logged(const RunResult &r, const std::string &message)
{
    std::vector<sandbox::SyslogLine> found;
    for (const auto &l : r.syslog) {
        // Lines without a "file:line" source are skipped, and the message must match exactly, not
        // as a substring. The count of matches can therefore fail a test on duplicates as well as
        // on absence.
        if (!l.source().empty() && l.message() == message) found.push_back(l);
    }
    return found;
}

class Cli : public testing::Test {
protected:
    // Each test gets its own sandbox built from the sample appliance and sample patch, so files
    // written by one test never reach another.
    Sandbox box{sandbox::SampleAppliance(), sandbox::SamplePatch()};
};

TEST_F(Cli, HelpPrintsBannerAndUsageAfterTheStartRecords)
{
    const RunResult r = box.run({"-h"});
    EXPECT_EQ(r.exitStatus, 0);
    const std::vector<std::string> expected = {
        "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
        " -g: for group update",
        " -v: specify an avaible volume for upgrade task.",
        " -x: decompress hda1.tgz to KavoUpgrade.tar, default to mv hda1.tgz to KavoUpgrade.tar.gz",
        " -d: specify an upd@ter path and check version of system on disk.",
        " -a: check the recover patch is available or not.",
        " -k: execute pre/post hook",
        " -f: update factory partition.",
        " -b: update bios.",
    };
    const std::vector<std::string> out = Lines(r.out);
    // The expected size is one identification line plus the nine usage lines, ten in all. ASSERT
    // stops the test before out[0] is read from a shorter output.
    ASSERT_EQ(out.size(), expected.size() + 1);
    EXPECT_THAT(out[0], HasSubstr("2016"));  // the identification line carries the build year
    EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.end()), expected);

    const auto start = Logged(r, "Start of the updater...");
    // Exactly one start line is required, so a start logged twice fails as surely as none.
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].priority, LOG_ERR);
    EXPECT_THAT(start[0].text, StartsWith("updater.cpp:"));

    // One history line: local time, a tab, the message.
    EXPECT_TRUE(
        std::regex_match(r.history, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\tStart of the update\.\.\.\n)")))
        << r.history;
    // -h writes no progress record.
    EXPECT_EQ(r.progress, "");
}

struct OptionErrorCase {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

class OptionErrors : public testing::TestWithParam<OptionErrorCase> {};

TEST_P(OptionErrors, EndWith255AndProgressA21)
{
    // Each parameter builds its own sandbox, because this parameterized fixture has no shared
    // member like Cli's box.
    Sandbox box(sandbox::SampleAppliance(), sandbox::SamplePatch());
    const RunResult r = box.run(GetParam().args);
    EXPECT_EQ(r.exitStatus, 255);
    // Only the prefix "A:-21:" and its padding are checked, so whatever follows may vary.
    EXPECT_THAT(r.progress, StartsWith("A:-21:      "));
    const auto lines = Logged(r, GetParam().message);
    // ASSERT keeps lines[0] from being read when the message was never logged.
    ASSERT_EQ(lines.size(), 1u) << "no line \"" << GetParam().message << "\"";
    EXPECT_EQ(lines[0].priority, LOG_ERR);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, OptionErrors,
    testing::Values(OptionErrorCase{"BadHookType", {"-k", "middle"}, "updater: invalid option for -k [pre/post]"},
                    OptionErrorCase{"UnknownLetter", {"-z"}, "updater: invalid option [?]"},
                    OptionErrorCase{"MissingArgument", {"-x", "-v"}, "updater: invalid option [?]"},
                    // -k is checked when it is parsed: an error before -h wins.
                    OptionErrorCase{"ErrorBeforeHelp", {"-k", "x", "-h"}, "updater: invalid option for -k [pre/post]"}),
    CaseName());

TEST_F(Cli, OptionErrorOverwritesAnOlderLongerRecord)
{
    // A record from an earlier run is planted first. Full equality below then proves that no byte
    // of it survives next to the new record.
    box.writeFile("/tmp/update.progress", "P:100:      ");
    const RunResult r = box.run({"-k", "middle"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.progress, "A:-21:      ");
}

TEST_F(Cli, JobDirectoryThatCannotBeEnteredEndsWith3)
{
    // Both options take a directory to enter. A missing one gives errno 2 (ENOENT) and exit 3 in
    // each case.
    for (const char *option : {"-b", "-f"}) {
        const RunResult r = box.run({option, "/no/such/patch"});
        EXPECT_EQ(r.exitStatus, 3) << option;
        EXPECT_EQ(Logged(r, "fail to chdir, errno = 2, No such file or directory").size(), 1u) << option;
    }
}

TEST_F(Cli, DiskCheckOnANormallyBootedSystemIsRefused)
{
    // This is refused with exit 255 like an option error, but the assertion below separates the
    // two by the absent progress record.
    const RunResult r = box.run({"-d", "/volume1"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(Logged(r, "Bad parameters: is network install: 0").size(), 1u);
    // The refusal is not an option error: no progress record.
    EXPECT_EQ(r.progress, "");
}

}  // namespace
