/*
 * Tests, as root, the library's calls that switch and reset the process's user and group identity.
 * Each case runs in a child with a private system log, returns an exit code naming the first check
 * that failed, and the parent then inspects that code and the logged lines. CurrentIds and Groups
 * take snapshots of the real, effective and saved ids and of the supplementary groups. Program
 * writes a script owned by a chosen uid:gid, whose owner the by-executable calls adopt.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/private_syslog.h"
#include "support/temp_dir.h"
#include "vlibc/cred.h"

namespace {

// An unprivileged user and group of every system: "nobody", and the group
// whose id is 1.
constexpr uid_t kNobody = 65534;
// The group the switched child is expected to end in, even when the program file's group is
// kGroupOne.
constexpr gid_t kNogroup = 65534;
constexpr gid_t kGroupOne = 1;
// A uid assumed to have no user record, so a file it owns makes getpwuid fail; its number appears
// in the expected log text.
constexpr uid_t kNoSuchUid = 54321;
// Log lines are compared against facility and priority OR-ed together into this one value.
constexpr int kAuthErr = LOG_AUTH | LOG_ERR;

// The three user ids and three group ids, in the order getresuid and getresgid report them.
struct Ids {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
};

Ids CurrentIds()
{
    // Zero-initialised, so a field that a failed get leaves unset reads as 0.
    Ids ids{};
    getresuid(&ids.ruid, &ids.euid, &ids.suid);
    getresgid(&ids.rgid, &ids.egid, &ids.sgid);
    return ids;
}

std::vector<gid_t> Groups()
{
    // The first call only counts the groups; the second fills the vector, and resize keeps only as
    // many entries as were written.
    std::vector<gid_t> groups(getgroups(0, nullptr));
    groups.resize(getgroups(static_cast<int>(groups.size()), groups.data()));
    return groups;
}

// Identity changes are process-wide: every case runs in a child with a
// private system log.
class Credentials : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Changing ownership and switching identity both need root, so the whole suite is skipped
        // otherwise.
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        // Other users must be able to search the directory: the reset test stats the program while
        // its effective uid is nobody.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    }

    // A program file owned by uid:gid.
    std::string Program(const char *szName, uid_t uid, gid_t gid) const
    {
        const std::string path = dir.write(szName, "#!/bin/sh\nexit 0\n");
        // The owner and group set here are what the by-executable switches read from the file.
        EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }

    TempDir dir;
};

TEST_F(Credentials, ExecutableInGroupOneSwitchesOnlyTheEffectiveIds)
{
    const std::string program = Program("prog", kNobody, kGroupOne);
    const PrivateSyslogRun run = RunWithPrivateSyslog([&] {
        // Return values 1 to 6 each mark a different failed check, so the exit code shows which
        // one broke.
        if (!SwitchCredentialsByExecutable(program.c_str(), true)) return 1;
        const Ids ids = CurrentIds();
        if (ids.euid != kNobody || ids.ruid != 0 || ids.suid != 0) return 2;
        // The effective group becomes nobody's group, not the file's kGroupOne: the file's group
        // only decides that the switch is effective-only.
        if (ids.egid != kNogroup || ids.rgid != 0) return 3;
        if (Groups() != std::vector<gid_t>{kNogroup}) return 4;
        // Root can be regained, and the reset switches again.
        if (!ResetCredentialsByName("daemon", true)) return 5;
        // daemon's uid is read after the reset, so the check does not depend on a fixed number.
        const passwd *pDaemon = getpwnam("daemon");
        if (pDaemon == nullptr || geteuid() != pDaemon->pw_uid || getuid() != 0) return 6;
        return 0;
    });
    EXPECT_EQ(run.exitCode, 0);
    // A successful switch and reset log nothing.
    EXPECT_TRUE(run.lines.empty());
}

TEST_F(Credentials, OtherExecutablesSwitchForGood)
{
    const std::string program = Program("prog", kNobody, kNogroup);
    const PrivateSyslogRun run = RunWithPrivateSyslog([&] {
        if (!SwitchCredentialsByExecutable(program.c_str(), true)) return 1;
        const Ids ids = CurrentIds();
        // With any other group, all three uids change, so no saved root id is left to return to.
        if (ids.ruid != kNobody || ids.euid != kNobody || ids.suid != kNobody) return 2;
        if (ids.rgid != kNogroup || ids.egid != kNogroup || ids.sgid != kNogroup) return 3;
        const passwd *pRoot = getpwuid(0);
        // Resetting to root must fail, because every uid is now nobody; the real uid must stay
        // nobody afterwards.
        if (ResetCredentials(false, pRoot)) return 4;
        return getuid() == kNobody ? 0 : 5;
    });
    EXPECT_EQ(run.exitCode, 0);
    const SyslogLine *pLine = run.find("ERROR: You shall not pass by ResetCredentials!");
    ASSERT_NE(pLine, nullptr);
    // The refused reset is logged at the auth facility with error priority.
    EXPECT_EQ(pLine->facility | pLine->priority, kAuthErr);
}

TEST_F(Credentials, WithoutFollowingLinksTheLinksOwnerCounts)
{
    const std::string target = Program("target", 0, 0);
    const std::string link = dir.path() + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // lchown changes the link itself, so the link and its target now have different owners.
    ASSERT_EQ(lchown(link.c_str(), kNobody, kNogroup), 0);
    struct Case {
        bool blFollow;
        uid_t expected;
    };
    // Without following, the link's owner (nobody) is adopted; with following, the target's owner
    // (root) is adopted.
    for (const Case c : {Case{false, kNobody}, Case{true, 0}}) {
        const PrivateSyslogRun run = RunWithPrivateSyslog([&] {
            if (!SwitchCredentialsByExecutable(link.c_str(), c.blFollow)) return 1;
            return geteuid() == c.expected ? 0 : 2;
        });
        EXPECT_EQ(run.exitCode, 0) << "follow " << c.blFollow;
    }
}

TEST_F(Credentials, FailuresAreLoggedAndLeaveTheIdentity)
{
    // Its owner uid has no user record, which drives the "owner not a user" case.
    const std::string orphan = Program("orphan", kNoSuchUid, 0);
    struct Case {
        const char *name;
        bool (*switcher)(const char *);
        std::string arg;
        std::string message;
    };
    // Each case pairs a failing call with the exact message it must log. The null-path case
    // ignores its argument.
    const Case cases[] = {
        {"unknown user", [](const char *s) { return SwitchCredentialsByName(s, true); }, "no-such-user-here",
         "ERROR: getpwnam(no-such-user-here) [Name not found]"},
        {"missing file", [](const char *s) { return SwitchCredentialsByExecutable(s, true); }, dir.path() + "/missing",
         "ERROR: stat(" + dir.path() + "/missing) [No such file or directory]"},
        {"owner not a user", [](const char *s) { return SwitchCredentialsByExecutable(s, true); }, orphan,
         "ERROR: getpwuid(54321) [UID not found]"},
        {"null path", [](const char *) { return SwitchCredentialsByExecutable(nullptr, true); }, "",
         "ERROR: path shall NOT be NULL"},
        {"reset to unknown user", [](const char *s) { return ResetCredentialsByName(s, false); }, "no-such-user-here",
         "ERROR: getpwnam(no-such-user-here) [Name not found]"},
    };
    for (const Case &c : cases) {
        const PrivateSyslogRun run = RunWithPrivateSyslog([&] {
            const Ids before = CurrentIds();
            if (c.switcher(c.arg.c_str())) return 1;
            const Ids after = CurrentIds();
            // Only the real uid, effective uid and effective gid are compared to show that the
            // failure left the identity unchanged.
            return after.ruid == before.ruid && after.euid == before.euid && after.egid == before.egid ? 0 : 2;
        });
        EXPECT_EQ(run.exitCode, 0) << c.name;
        const SyslogLine *pLine = run.find(c.message);
        ASSERT_NE(pLine, nullptr) << c.name;
        EXPECT_EQ(pLine->facility | pLine->priority, kAuthErr) << c.name;
    }
}

TEST_F(Credentials, ResetAfterAnEffectiveSwitchByExecutableRegainsRoot)
{
    const std::string program = Program("prog", kNobody, kGroupOne);
    const PrivateSyslogRun run = RunWithPrivateSyslog([&] {
        // The true flag gives an effective-only switch here, leaving real root, so later resets
        // can still work.
        if (!SwitchCredentialsByName("nobody", true)) return 1;
        if (geteuid() != kNobody) return 2;
        // From nobody's effective identity straight to another executable's owner.
        if (!ResetCredentialsByExecutable(program.c_str(), true)) return 3;
        if (geteuid() != kNobody || getuid() != 0) return 4;
        const passwd *pRoot = getpwuid(0);
        // From there, resetting to root's record restores both effective uid 0 and effective gid
        // 0.
        if (!ResetCredentials(true, pRoot)) return 5;
        return geteuid() == 0 && getegid() == 0 ? 0 : 6;
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.lines.empty());
}

TEST_F(Credentials, SwitchWithoutUserRecordFails)
{
    const PrivateSyslogRun run = RunWithPrivateSyslog([] {
        return !SwitchCredentials(true, nullptr) && !SwitchCredentialsByName(nullptr, true) && geteuid() == 0 ? 0 : 1;
    });
    EXPECT_EQ(run.exitCode, 0);
    // Each of the two refused calls logs exactly one line.
    EXPECT_EQ(run.lines.size(), 2u);
}

}  // namespace
