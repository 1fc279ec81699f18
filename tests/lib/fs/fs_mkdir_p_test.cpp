// KAVOFSMkdirP. The test program runs in a private mount namespace of its own
// (fs_mount_test.cpp), so the file system it mounts is invisible to the machine.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>

#include "kavo/fs.h"
#include "support/case_name.h"
#include "support/private_mounts.h"
#include "support/private_syslog.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"
#include "vlibc/raii.h"

namespace {

// -1 in the uid or gid slot asks for no explicit owner; the tests show the new directory then
// keeps the caller's effective user and, for the group, whatever the parent directory would give
// it.
constexpr uid_t kAnyUser = static_cast<uid_t>(-1);
constexpr gid_t kAnyGroup = static_cast<gid_t>(-1);
// With this mode the call keeps the process mask: under mask 027 a new directory comes out 0777 &
// ~027 = 0750, as DefaultModeKeepsTheMask checks.
constexpr mode_t kDefaultMode = static_cast<mode_t>(-1);

struct stat StatOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

mode_t CurrentUmask()
{
    // umask can only be read by setting it, so the mask is briefly 0 and is at once set back.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Sets the creation mask for one test and restores the previous one.
class UmaskScope {
public:
    // umask returns the mask it replaces, and the destructor puts it back even when an assertion
    // ends the test early.
    explicit UmaskScope(mode_t mask) : old_(umask(mask)) {}
    ~UmaskScope() { umask(old_); }

private:
    mode_t old_;
};

TEST(MkdirP, CreatesMissingParentsWithModeAndOwner)
{
    TempDir dir;
    UmaskScope mask(022);
    // "a" exists beforehand with mode 0700, so the call must create only "b" and "c" and must
    // leave "a" as it was.
    std::filesystem::create_directory(dir.path() + "/a");
    chmod((dir.path() + "/a").c_str(), 0700);
    const std::string path = dir.path() + "/a/b/c";
    const char *szStop = nullptr;

    // After the stop pointer come the replace flag 0, owner 1234:5678 and mode 0750; handing files
    // to other owners means the test needs the right to chown.
    ASSERT_EQ(KAVOFSMkdirP(path.c_str(), &szStop, 0, 1234, 5678, 0750), 0);
    // On success the stop pointer lands on the terminating null of the path.
    EXPECT_EQ(szStop, path.c_str() + path.size());
    // The call may change the mask while it works, but it must leave the mask as it found it.
    EXPECT_EQ(CurrentUmask(), 022u);
    for (const char *created : {"/a/b", "/a/b/c"}) {
        const struct stat st = StatOf(dir.path() + created);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << created;
        EXPECT_EQ(st.st_mode & 07777, 0750u) << created;  // not narrowed by the mask
        EXPECT_EQ(st.st_uid, 1234u) << created;
        EXPECT_EQ(st.st_gid, 5678u) << created;
    }
    // Directories that existed are left as they were.
    const struct stat existing = StatOf(dir.path() + "/a");
    EXPECT_EQ(existing.st_mode & 07777, 0700u);
    EXPECT_EQ(existing.st_uid, geteuid());

    // Everything there already: nothing to do.
    ASSERT_EQ(KAVOFSMkdirP(path.c_str(), nullptr, 0, 1, 1, 0700), 0);
    EXPECT_EQ(StatOf(path).st_uid, 1234u);
}

TEST(MkdirP, DefaultModeKeepsTheMask)
{
    TempDir dir;
    UmaskScope mask(027);
    ASSERT_EQ(KAVOFSMkdirP((dir.path() + "/d/e").c_str(), nullptr, 0, kAnyUser, kAnyGroup, kDefaultMode), 0);
    EXPECT_EQ(StatOf(dir.path() + "/d/e").st_mode & 07777, 0750u);
    EXPECT_EQ(CurrentUmask(), 027u);
}

TEST(MkdirP, OwnershipDefaults)
{
    TempDir dir;
    // A set-group-id parent hands its group to new directories unless the call sets one.
    const std::string parent = dir.path() + "/shared";
    std::filesystem::create_directory(parent);
    // A group other than the caller's, together with the set-group-id bit in 02775, makes group
    // inheritance visible.
    ASSERT_EQ(chown(parent.c_str(), 0, 4321), 0);
    ASSERT_EQ(chmod(parent.c_str(), 02775), 0);

    ASSERT_EQ(KAVOFSMkdirP((parent + "/untouched").c_str(), nullptr, 0, kAnyUser, kAnyGroup, 0755), 0);
    EXPECT_EQ(StatOf(parent + "/untouched").st_gid, 4321u);

    // An explicit group overrides the inherited one, while the user stays the caller's.
    ASSERT_EQ(KAVOFSMkdirP((parent + "/group").c_str(), nullptr, 0, kAnyUser, 5678, 0755), 0);
    EXPECT_EQ(StatOf(parent + "/group").st_uid, geteuid());
    EXPECT_EQ(StatOf(parent + "/group").st_gid, 5678u);

    // Setting only the user still replaces the inherited group, here with the caller's effective
    // group rather than 4321.
    ASSERT_EQ(KAVOFSMkdirP((parent + "/user").c_str(), nullptr, 0, 1234, kAnyGroup, 0755), 0);
    EXPECT_EQ(StatOf(parent + "/user").st_uid, 1234u);
    EXPECT_EQ(StatOf(parent + "/user").st_gid, getegid());
}

struct ConflictCase {
    const char *name;
    const char *file;  // the component made a regular file
    const char *path;  // the path created, relative to the test directory
    // Passed as the replace argument; 1 lets a regular file in the way be turned into a directory.
    int replace;
    // Expected return value, VLIBC error code and errno; the last two are checked only when the
    // result is -1.
    int result;
    int code;
    int err;
    const char *stop;  // the part of path before the stop position
};

void PrintTo(const ConflictCase &c, std::ostream *os) { *os << c.name; }


class MkdirPConflictTest : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(MkdirPConflictTest, ComponentThatIsNotADirectory)
{
    const ConflictCase &c = GetParam();
    TempDir dir;
    dir.write(c.file, "data");
    const std::string path = dir.path() + "/" + c.path;
    const char *szStop = nullptr;
    // Cleared so that a stale errno cannot satisfy the check against c.err.
    errno = 0;

    EXPECT_EQ(KAVOFSMkdirP(path.c_str(), &szStop, c.replace, kAnyUser, kAnyGroup, 0755), c.result);
    // The stop pointer is set on failure as well, and it marks where the walk ended.
    ASSERT_NE(szStop, nullptr);
    EXPECT_EQ(std::string(path.c_str(), szStop), dir.path() + "/" + c.stop);
    if (c.result == 0) {
        EXPECT_TRUE(std::filesystem::is_directory(path));
        return;
    }
    EXPECT_EQ(VLIBCErrGet(), c.code);
    EXPECT_STREQ(VLIBCErrorGetFile(), "fs/fs_mkdir_p.cpp");
    EXPECT_EQ(errno, c.err);
    // A refused call leaves the blocking file and its contents in place.
    EXPECT_EQ(readFile(dir.path() + "/" + c.file), "data");
}

// The stop position excludes a trailing slash, and for an inner file it ends at that file:
// "x/y/z/w" stops at "x/y".
INSTANTIATE_TEST_SUITE_P(
    Cases, MkdirPConflictTest,
    ::testing::Values(ConflictCase{"FinalIsFile", "x/y", "x/y", 0, -1, ERR_NOT_DIRECTORY, EEXIST, "x/y"},
                      ConflictCase{"FinalIsFileTrailingSlash", "x/y", "x/y/", 0, -1, ERR_NOT_DIRECTORY, EEXIST, "x/y"},
                      ConflictCase{"InnerIsFile", "x/y", "x/y/z/w", 0, -1, ERR_PATH_COMPONENT, ENOTDIR, "x/y"},
                      ConflictCase{"FinalReplaced", "x/y", "x/y", 1, 0, 0, 0, "x/y"},
                      ConflictCase{"InnerReplaced", "x/y", "x/y/z/w", 1, 0, 0, 0, "x/y/z/w"},
                      ConflictCase{"TrailingSlashEndsTheWalk", "x/f", "x/y/z/", 0, 0, 0, 0, "x/y/z"}),
    CaseName());

TEST(MkdirP, LinkToADirectoryIsFollowed)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path() + "/real");
    std::filesystem::create_directory_symlink(dir.path() + "/real", dir.path() + "/link");
    // Even with replace set, the symbolic link is followed to its directory rather than replaced.
    ASSERT_EQ(KAVOFSMkdirP((dir.path() + "/link/sub").c_str(), nullptr, 1, kAnyUser, kAnyGroup, 0755), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/real/sub"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "/link"));
}

TEST(MkdirP, CreationFailureRestoresTheMask)
{
    TempDir dir;
    const std::string mnt = dir.path() + "/ro";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    // An empty read-only tmpfs makes the first mkdir below it fail with EROFS.
    MountTmpfs(mnt, "ro,size=64k");
    // Detaches the mount even when an assertion returns early.
    const vlibc::ScopeGuard unmount([&mnt] { umount2(mnt.c_str(), MNT_DETACH); });
    UmaskScope mask(022);

    EXPECT_EQ(KAVOFSMkdirP((mnt + "/a/b").c_str(), nullptr, 0, 0, 0, 0700), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_MKDIR);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(CurrentUmask(), 022u);
}

TEST(MkdirP, BadArguments)
{
    struct Case {
        const char *szPath;
        const char *szLogged;
    };
    const Case cases[] = {
        {nullptr, "Invaild Argument (((void *)0) != szPath)=[0]"},
        {"", "Invaild Argument (0 != *szPath)=[0]"},
    };
    for (const Case &c : cases) {
        // Runs in a child with its own syslog so the logged message can be searched; exit code 1
        // means the call did not fail, and 2 means it failed with the wrong code.
        const PrivateSyslogRun run = RunWithPrivateSyslog([&c] {
            if (KAVOFSMkdirP(c.szPath, nullptr, 0, 0, 0, 0755) != -1) return 1;
            return VLIBCErrGet() == ERR_BAD_PARAMETER ? 0 : 2;
        });
        EXPECT_EQ(run.exitCode, 0) << c.szLogged;
        EXPECT_NE(run.find(c.szLogged), nullptr) << c.szLogged;
    }
}

TEST(MkdirP, RootAndRelativePaths)
{
    // The root always exists, so nothing is created and the call succeeds.
    EXPECT_EQ(KAVOFSMkdirP("/", nullptr, 0, kAnyUser, kAnyGroup, kDefaultMode), 0);

    TempDir dir;
    const std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // The result is kept so that the working directory is restored before the result is checked.
    const int rc = KAVOFSMkdirP("rel/sub", nullptr, 0, kAnyUser, kAnyGroup, 0755);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/rel/sub"));
}

}  // namespace
