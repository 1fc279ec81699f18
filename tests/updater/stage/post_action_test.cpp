// The post-actions of a successful run: the database dump script of old
// systems, run by the real shell with a stand-in service script and
// pg_dumpall that record their calls, and the final record and success line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "run/updater_post_action.h"
#include "stage_env.h"
#include "support/case_name.h"

namespace stage_test {
namespace {

using sandbox::File;

constexpr const char *kServiceScript = "/usr/kavo/etc.defaults/rc.sysv/S20pgsql.sh";
constexpr const char *kServiceLog = "/var/log/pgsql-service.log";
constexpr const char *kScriptSeen = "/var/log/dump-script-seen";

// The dump script, byte for byte.
const std::string kExpectedScript =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
    "if [ -f /usr/kavo/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    "\tPGSQL_SCRIPT=\"/usr/kavo/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
    "else \n"
    "\tPGSQL_SCRIPT=\"/usr/kavo/etc.defaults/rc.sysv/pgsql.sh\" \n"
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";

// A database service whose script records its calls (and, when started, the
// dump script it was started from) and exits with stopStatus when stopped.
Machine Database(int build, int stopStatus)
{
    Machine m;
    m.build = build;
    m.files[kServiceScript] = File::executable(
        std::string("#!/bin/sh\n") + "echo \"S20pgsql.sh $1\" >> " + kServiceLog + "\n" +
        "if [ \"$1\" = start ]; then /bin/cat " + UPDT_DB_DUMP_SCRIPT + " > " + kScriptSeen + "; fi\n" +
        "if [ \"$1\" = stop ]; then exit " + std::to_string(stopStatus) + "; fi\n");
    m.files["/var/services/pgsql"] = File::symlink("/volume1/@database/pgsql");
    m.volumes[0].files["@database/pgsql/PG_VERSION"] = "9.3\n";
    m.programs["/usr/bin/pg_dumpall"] = {0, "dumped\n"};
    return m;
}

struct DumpCase {
    const char *name;
    Machine machine;
    bool dumped;
    std::vector<std::string> lines;
};

void PrintTo(const DumpCase &c, std::ostream *os) { *os << c.name; }

class DatabaseDump : public StageTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(DatabaseDump, RunsOnlyBelowBuild5874AndNeverFails)
{
    const DumpCase &c = GetParam();
    Make(c.machine);
    // Left from an earlier run; no run keeps it.
    sb().writeFile(UPDT_DB_DUMP_SCRIPT, File("old script\n"));
    const Facts f = Inside([](const UPDT_CONTEXT &, Facts &) { UPDTDumpDatabase(); });
    ASSERT_EQ(f.at("exit"), "0");
    for (const auto &line : c.lines) EXPECT_TRUE(LoggedMatching(line)) << line << "\n" << AllMessages();
    EXPECT_FALSE(sb().exists(UPDT_DB_DUMP_SCRIPT));

    std::vector<std::vector<std::string>> dumps;
    for (const auto &call : sb().calls()) {
        if (call.program == "/usr/bin/pg_dumpall") dumps.push_back(call.args);
    }
    if (!c.dumped) {
        EXPECT_TRUE(dumps.empty());
        EXPECT_FALSE(sb().exists(kServiceLog));
        return;
    }
    EXPECT_EQ(sb().readFile(kScriptSeen), kExpectedScript);
    EXPECT_EQ(sb().readFile(kServiceLog), "S20pgsql.sh start\nS20pgsql.sh stop\n");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0], (std::vector<std::string>{"-U", "postgres", "--disable-triggers", "-f",
                                                  "/volume1/@database/pgsql/pgsql-32bit.sql"}));
    EXPECT_EQ(sb().readFile("/volume1/@database/pgsql/pg_upgrade_dump.log"), "dumped\n");
}

Machine NoBuildNumber()
{
    Machine m = Database(5873, 0);
    m.files["/etc.defaults/VERSION"] = "majorversion=\"7\"\nminorversion=\"1\"\n";
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseDump,
    ::testing::Values(DumpCase{"Build5873Dumps", Database(5873, 0), true, {}},
                      DumpCase{"Build5874DoesNot", Database(5874, 0), false, {}},
                      DumpCase{"FailingDumpOnlyLogs",
                               Database(5873, 3),
                               true,
                               {"^failed to dump database\\[0x[0-9A-F]{4} ", "^Failed to dump pgsql database\\.$"}},
                      DumpCase{"NoBuildNumber",
                               NoBuildNumber(),
                               false,
                               {"^Failed to get build number$", "^Failed to dump pgsql database\\.$"}}),
    CaseName());

class PostActions : public StageTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PostActions, EndWithTheFinalRecordAndTheSuccessLine)
{
    const bool blFinishS = GetParam();
    Make(Machine{});
    const Facts f = Inside([](const UPDT_CONTEXT &ctx, Facts &) { UPDTRunPostActions(ctx); },
                           [&](UPDT_CONTEXT &ctx) { ctx.opts.blFinishS = blFinishS; });
    ASSERT_EQ(f.at("exit"), "0");
    EXPECT_EQ(sb().readFile("/tmp/update.progress"), blFinishS ? "S:0:      " : "R:0:      ");
    EXPECT_TRUE(Logged("Congratulations!! The update has been completed!!")) << AllMessages();
    const std::string history = sb().readFile("/var/log/kavoupdate.log");
    EXPECT_NE(history.find("\tCongratulations!! The update has been completed!!\n"), std::string::npos) << history;
    EXPECT_FALSE(LoggedMatching("dump"));
}

INSTANTIATE_TEST_SUITE_P(Finish, PostActions, ::testing::Values(false, true), [](const auto &instance) {
    return instance.param ? std::string("WithS") : std::string("WithR");
});

}  // namespace
}  // namespace stage_test
