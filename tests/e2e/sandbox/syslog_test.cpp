// The sandbox's /dev/log keeps every line with its priority and facility.
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "sandbox.h"
#include "support/case_name.h"

namespace {

using sandbox::Appliance;
using sandbox::Sandbox;

// priority is the text passed to logger -p. level and facility are the syslog.h values that the
// record must keep apart.
struct LoggerCase {
    const char *name;
    const char *priority;  // logger -p
    int level, facility;
};

void PrintTo(const LoggerCase &c, std::ostream *os) { *os << c.name; }

const LoggerCase kLoggerCases[] = {
    {"UserErr", "user.err", LOG_ERR, LOG_USER},
    {"DaemonInfo", "daemon.info", LOG_INFO, LOG_DAEMON},
    {"Local0Warning", "local0.warning", LOG_WARNING, LOG_LOCAL0},
    {"AuthEmerg", "auth.emerg", LOG_EMERG, LOG_AUTH},
    {"UserDebug", "user.debug", LOG_DEBUG, LOG_USER},
};

class LoggerLines : public testing::TestWithParam<LoggerCase> {};

TEST_P(LoggerLines, KeepPriorityFacilityIdentAndText)
{
    Sandbox box(Appliance{});
    // The message holds a colon and spaces. It must arrive whole as the text, with the ident kept
    // separate from it.
    const auto r = box.runCommand({"/usr/bin/logger", "-p", GetParam().priority, "-t", "probe", "disk: 3 of 4 ok"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_EQ(r.syslog.size(), 1u);
    EXPECT_EQ(r.syslog[0].priority, GetParam().level);
    EXPECT_EQ(r.syslog[0].facility, GetParam().facility);
    EXPECT_EQ(r.syslog[0].ident, "probe");
    EXPECT_EQ(r.syslog[0].text, "disk: 3 of 4 ok");
}

INSTANTIATE_TEST_SUITE_P(Sandbox, LoggerLines, testing::ValuesIn(kLoggerCases), CaseName());

TEST(SandboxSyslog, LibraryLinesCarryTheSenderAndArriveInOrder)
{
    Sandbox box(Appliance{});
    // Far more lines than a datagram socket queues: the logger must never block.
    constexpr int kLines = 3000;
    ASSERT_EQ(box.runFunction([] {
        openlog("unit", LOG_PID, LOG_DAEMON);
        // Odd lines are sent at LOG_ERR and even lines at LOG_NOTICE. The library expands %s
        // before sending.
        for (int i = 0; i < kLines; ++i) syslog(i % 2 ? LOG_ERR : LOG_NOTICE, "line %d: value=%s", i, "x y");
        closelog();
        return 0;
    }),
              0);
    // box.syslog returns every line the sandbox received, in arrival order. ASSERT inside the loop
    // stops at the first mismatch.
    const auto lines = box.syslog();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        const auto &line = lines[static_cast<std::size_t>(i)];
        ASSERT_EQ(line.text, "line " + std::to_string(i) + ": value=x y");
        ASSERT_EQ(line.priority, i % 2 ? LOG_ERR : LOG_NOTICE);
        ASSERT_EQ(line.facility, LOG_DAEMON);
        ASSERT_EQ(line.ident, "unit");
    }
    // With LOG_PID the recorded pid is the sandboxed process's, not the test's own.
    EXPECT_NE(lines[0].pid, getpid());
    EXPECT_GT(lines[0].pid, 0);
}

TEST(SandboxSyslog, EachRunGetsTheLinesSentWhileItRan)
{
    Sandbox box(Appliance{});
    const auto first = box.runCommand({"/usr/bin/logger", "-t", "a", "first"});
    const auto second = box.runCommand({"/bin/sh", "-c", "logger -t b second; logger -t b third"});
    ASSERT_EQ(first.syslog.size(), 1u);
    EXPECT_EQ(first.syslog[0].text, "first");
    ASSERT_EQ(second.syslog.size(), 2u);
    EXPECT_EQ(second.syslog[0].text, "second");
    EXPECT_EQ(second.syslog[1].text, "third");
    // Each run's result holds only the lines sent while it ran, but the sandbox keeps all of them:
    // 1 plus 2 makes 3.
    EXPECT_EQ(box.syslog().size(), 3u);
}

}  // namespace
