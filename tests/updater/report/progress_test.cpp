// Progress records and history lines at their fixed paths, inside the
// simulated appliance.
#include <gtest/gtest.h>

#include <regex>

#include "common/updater_report.h"
#include "sandbox/sandbox.h"
#include "support/case_name.h"

namespace {

// letter and value are passed to UPDTProgressSet; record is the exact text expected in
// /tmp/update.progress afterwards.
struct ProgressCase {
    const char *name;
    char letter;
    int value;
    const char *record;
};

class Progress : public testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, RecordFormatAndClamp)
{
    // Each case gets a fresh sample appliance, so no earlier record is left in the progress file.
    sandbox::Sandbox box(sandbox::SampleAppliance());
    const ProgressCase c = GetParam();
    // The call runs inside the sandbox, so its fixed path resolves in the sandbox's file tree,
    // which readFile then reads.
    ASSERT_EQ(box.runFunction([&] {
        UPDTProgressSet(c.letter, c.value);
        return 0;
    }),
              0);
    EXPECT_EQ(box.readFile("/tmp/update.progress"), c.record);
}

// Values above 100 are clamped, but negatives are written as given, down to the smallest int; each
// record ends with six spaces after the value's colon.
INSTANTIATE_TEST_SUITE_P(Report, Progress,
                         testing::Values(ProgressCase{"Zero", 'R', 0, "R:0:      "},
                                         ProgressCase{"Hundred", 'P', 100, "P:100:      "},
                                         ProgressCase{"AboveHundredIsClamped", 'C', 250, "C:100:      "},
                                         ProgressCase{"NegativeIsKept", 'C', -26, "C:-26:      "},
                                         ProgressCase{"MostNegative", 'A', -2147483647 - 1, "A:-2147483648:      "}),
                         CaseName());

TEST(Report, ShorterRecordLeavesTheTailOfTheLongerOne)
{
    sandbox::Sandbox box(sandbox::SampleAppliance());
    // "C:5:" plus six spaces is 10 characters written over the 12 of "P:100:" plus six, so the
    // last two spaces of the older record stay and the file reads "C:5:" followed by eight spaces.
    ASSERT_EQ(box.runFunction([] {
        UPDTProgressSet('P', 100);
        UPDTProgressSet('C', 5);
        return 0;
    }),
              0);
    EXPECT_EQ(box.readFile("/tmp/update.progress"), "C:5:        ");
}

TEST(Report, HistoryLinesAreAppendedWithLocalTime)
{
    sandbox::Sandbox box(sandbox::SampleAppliance());
    // The existing line shows that history is appended rather than overwritten.
    box.writeFile("/var/log/kavoupdate.log", "earlier line\n");
    ASSERT_EQ(box.runFunction([] {
        UPDTAppendLog("first");
        UPDTAppendLog(nullptr);  // does nothing
        UPDTAppendLog("second\twith tab");
        return 0;
    }),
              0);
    const std::string history = box.readFile("/var/log/kavoupdate.log");
    // Each line is a local date and time in yyyy/mm/dd hh:mm:ss form, a tab and the message, with
    // tabs inside the message kept; the null call adds no line.
    const std::regex expected(R"(earlier line\n)"
                              R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\tfirst\n)"
                              R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\tsecond\twith tab\n)");
    EXPECT_TRUE(std::regex_match(history, expected)) << history;
}

TEST(Report, HistoryLogThatCannotBeWrittenDoesNotFailTheCaller)
{
    sandbox::Sandbox box(sandbox::SampleAppliance());
    // A directory where the log should be: the append fails, the caller goes on.
    box.writeFile("/var/log/kavoupdate.log", sandbox::File::directory());
    // The log append fails against the directory, yet the function still returns 0 and the
    // progress record after it is written.
    EXPECT_EQ(box.runFunction([] {
        UPDTAppendLog("lost");
        UPDTProgressSet('A', 10);
        return 0;
    }),
              0);
    EXPECT_EQ(box.readFile("/tmp/update.progress"), "A:10:      ");
}

}  // namespace
