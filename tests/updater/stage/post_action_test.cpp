// The post-actions of a successful run: the database dump script of old
// systems, run by the real shell with a stand-in service script and
// pg_dumpall that record their calls, and the final record and success line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "run/updater_post_action.h"
#include "stage_env.h"
#include "support/case_name.h"
#include "support/planted_path.h"

namespace stage_test {
namespace {

using sandbox::File;

constexpr const char *kServiceScript = "/usr/kavo/etc.defaults/rc.sysv/S20pgsql.sh";
constexpr const char *kServiceLog = "/var/log/pgsql-service.log";
constexpr const char *kScriptSeen = "/var/log/dump-script-seen";
constexpr const char *kDumpArgs = "/var/log/pg_dumpall-args";
constexpr const char *kDatabaseDir = "/volume1/@database/pgsql";

// The dump script, byte for byte, with "FD" for each path of a descriptor of
// the updater's ("/proc/PID/fd/N").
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
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f FD > FD 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";

std::string WithoutDescriptors(const std::string &script)
{
    return std::regex_replace(script, std::regex("/proc/[0-9]+/fd/[0-9]+"), "FD");
}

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
    // Records its arguments, writes the dump to the file after -f and its
    // messages to its standard output.
    m.files["/usr/bin/pg_dumpall"] = File::executable(std::string("#!/bin/sh\necho \"$*\" >> ") + kDumpArgs +
                                                      "\necho '-- dump' > \"$5\"\necho dumped\n");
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

    if (!c.dumped) {
        EXPECT_FALSE(sb().exists(kDumpArgs));
        EXPECT_FALSE(sb().exists(kServiceLog));
        return;
    }
    EXPECT_EQ(WithoutDescriptors(sb().readFile(kScriptSeen)), kExpectedScript);
    EXPECT_EQ(sb().readFile(kServiceLog), "S20pgsql.sh start\nS20pgsql.sh stop\n");
    EXPECT_TRUE(std::regex_match(sb().readFile(kDumpArgs),
                                 std::regex("-U postgres --disable-triggers -f /proc/[0-9]+/fd/[0-9]+\n")))
        << sb().readFile(kDumpArgs);
    EXPECT_EQ(sb().readFile(std::string(kDatabaseDir) + "/pgsql-32bit.sql"), "-- dump\n");
    EXPECT_EQ(sb().readFile(std::string(kDatabaseDir) + "/pg_upgrade_dump.log"), "dumped\n");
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

// The database directory is its owner's: links they put at the names of the
// dump and its messages (to files of the system), their own files there, or
// root's file with a second name of theirs are moved aside, never followed or
// written; the dump lands in files the updater made, root's alone.
class DumpIntoTheOwnersDirectory : public StageTest, public ::testing::WithParamInterface<Planted> {};

TEST_P(DumpIntoTheOwnersDirectory, NeverWritesThroughWhatTheOwnerLeft)
{
    const Planted kind = GetParam();
    // Root's files on the same volume, so that a second name can be made.
    const std::string victim = "/volume1/@system";
    Machine m = Database(5873, 0);
    m.volumes[0].files["@system/shadow"] = "root's secret\n";
    m.volumes[0].files["@system/passwd"] = "root's table\n";
    Make(m);
    const std::string dir = sb().hostPath(kDatabaseDir);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    const std::string names[] = {"pgsql-32bit.sql", "pg_upgrade_dump.log"};
    const std::string targets[] = {victim + "/shadow", victim + "/passwd"};
    for (int i = 0; i < 2; ++i) {
        const std::string at = std::string(kDatabaseDir) + "/" + names[i];
        if (kind == Planted::File) {
            // A second name of root's file: the same file, through their directory.
            ASSERT_EQ(link(sb().hostPath(targets[i]).c_str(), sb().hostPath(at).c_str()), 0);
        } else {
            ASSERT_EQ(sb().plantAs(kind, at, targets[i]), 0);
        }
    }
    const Facts f = Inside([](const UPDT_CONTEXT &, Facts &) { UPDTDumpDatabase(); });
    ASSERT_EQ(f.at("exit"), "0");
    EXPECT_FALSE(LoggedMatching("^Failed to dump pgsql database")) << AllMessages();
    EXPECT_EQ(sb().readFile(victim + "/shadow"), "root's secret\n");
    EXPECT_EQ(sb().readFile(victim + "/passwd"), "root's table\n");
    EXPECT_EQ(sb().readFile(std::string(kDatabaseDir) + "/pgsql-32bit.sql"), "-- dump\n");
    EXPECT_EQ(sb().readFile(std::string(kDatabaseDir) + "/pg_upgrade_dump.log"), "dumped\n");
    for (int i = 0; i < 2; ++i) {
        struct stat st;
        ASSERT_EQ(lstat((dir + "/" + names[i]).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1) << names[i];
        const uid_t owner = kind == Planted::File ? 0 : 65534;
        const std::string aside = MovedAsidePath(dir + "/" + names[i], kind == Planted::File ? "root" : "nobody");
        ASSERT_FALSE(aside.empty()) << names[i];
        ASSERT_EQ(lstat(aside.c_str(), &st), 0) << aside;
        EXPECT_EQ(S_ISLNK(st.st_mode), kind == Planted::Link) << aside;
        EXPECT_TRUE(LoggedMatching("^" + names[i] + " belongs to uid " + std::to_string(owner) + ", moved aside to " +
                                   names[i] + "\\.moved-aside\\.uid" + std::to_string(owner) + "\\."))
            << AllMessages();
    }
}

INSTANTIATE_TEST_SUITE_P(Planted, DumpIntoTheOwnersDirectory, ::testing::Values(Planted::Link, Planted::File),
                         [](const auto &instance) { return std::string(PlantedName(instance.param)); });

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
