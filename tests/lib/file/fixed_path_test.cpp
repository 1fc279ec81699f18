// The helpers for fixed names in a shared directory, against what another
// user ("nobody") can leave at the name beforehand. The shared directory is
// sticky and world-writable like /tmp; the files the planted links aim at
// belong to the test and lie outside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "support/case_name.h"
#include "support/planted_path.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/raii.h"

namespace {

constexpr const char kPrecious[] = "precious\n";

uid_t nobodyUid()
{
    const passwd *pw = getpwnam("nobody");
    return pw != nullptr ? pw->pw_uid : static_cast<uid_t>(-1);
}

// base/            the test's (0755)
//   owned.txt      a file of the test's that links aim at
//   shared/        sticky, world-writable: where the fixed name lives
//     name         the fixed name
class Scene {
public:
    Scene()
    {
        chmod(base.path().c_str(), 0755);
        owned = base.write("owned.txt", kPrecious);
        shared = base.path() + "/shared";
        mkdir(shared.c_str(), 0777);
        chmod(shared.c_str(), 01777);
        name = shared + "/name";
        missing = base.path() + "/missing";
    }

    std::optional<struct stat> entry() const
    {
        struct stat st;
        if (lstat(name.c_str(), &st) != 0) return std::nullopt;
        return st;
    }

    // What another user left at the name, moved aside beside it.
    std::optional<struct stat> aside() const
    {
        struct stat st;
        const std::string path = MovedAsidePath(name);
        if (path.empty() || lstat(path.c_str(), &st) != 0) return std::nullopt;
        return st;
    }

    // What the planted links aim at is as it was, and nothing was made
    // through a dangling one.
    void expectTargetsUntouched() const
    {
        EXPECT_EQ(readFile(owned), kPrecious);
        EXPECT_FALSE(fileExists(missing));
    }

    TempDir base;
    std::string owned, shared, name, missing;
};

using Plant = std::function<int(const Scene &)>;

struct Case {
    const char *name;
    Plant plant;
    bool blCreated;     // VLIBCFileFixedCreate makes a new file
    bool blOpened;      // VLIBCFileFixedOpen opens (or creates) a file
    bool blDirMade;     // VLIBCFileFixedDir ends with a directory of root's
    int rootFlag;       // VLIBCFileIsRootFlag
    bool blMovedAside;  // another user's entry, moved aside by all three
};

int Nothing(const Scene &) { return 0; }

const Case kCases[] = {
    {"NothingThere", Nothing, true, true, true, 0, false},
    {"LinkToAFileOfTheTest", [](const Scene &s) { return PlantAs(Planted::Link, s.name, s.owned); }, true, true, true,
     0, true},
    {"DanglingLink", [](const Scene &s) { return PlantAs(Planted::Link, s.name, s.missing); }, true, true, true, 0,
     true},
    {"Fifo", [](const Scene &s) { return PlantAs(Planted::Fifo, s.name); }, true, true, true, 0, true},
    {"EmptyDirectory", [](const Scene &s) { return PlantAs(Planted::Directory, s.name); }, true, true, true, 0, true},
    {"DirectoryWithAFile", [](const Scene &s) { return PlantAs(Planted::FullDirectory, s.name); }, true, true, true, 0,
     true},
    {"FileOfAnotherUser", [](const Scene &s) { return PlantAs(Planted::File, s.name, "theirs\n"); }, true, true, true,
     0, true},
    // A second name of a file root owns (possible where hard links are not
    // protected): a regular file of root's, but not only this name.
    {"SecondNameOfARootFile", [](const Scene &s) { return link(s.owned.c_str(), s.name.c_str()) == 0 ? 0 : errno; },
     true, false, false, 0, false},
    // Root's own entries of another kind are never moved or deleted.
    {"FileOfRoot", [](const Scene &s) { return writeFile(s.name, "mine\n"), 0; }, true, true, false, 1, false},
    {"DirectoryOfRootWithAFile",
     [](const Scene &s) {
         return mkdir(s.name.c_str(), 0755) == 0 ? (writeFile(s.name + "/kept", "kept\n"), 0) : errno;
     },
     false, false, true, 0, false},
};

class FixedPath : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GetParam().plant(scene), 0) << "planting failed";
        planted = scene.entry();
    }

    // Another user's entry is kept whole under a name beside the fixed one;
    // nothing else is moved.
    void expectMovedAsideIfTheirs() const
    {
        const auto aside = scene.aside();
        if (!GetParam().blMovedAside) {
            EXPECT_FALSE(aside);
            return;
        }
        ASSERT_TRUE(aside && planted);
        EXPECT_EQ(aside->st_ino, planted->st_ino);
        EXPECT_EQ(aside->st_uid, nobodyUid());
    }

    Scene scene;
    std::optional<struct stat> planted;
};

TEST_P(FixedPath, CreateMakesANewFileOfRoots)
{
    const Case &c = GetParam();
    VLIBCErrSet(0, nullptr, 0);
    vlibc::UniqueFd fd(VLIBCFileFixedCreate(scene.name.c_str(), O_RDWR, 0600));
    scene.expectTargetsUntouched();
    const auto st = scene.entry();
    ASSERT_TRUE(st);
    if (!c.blCreated) {
        EXPECT_FALSE(fd);
        EXPECT_EQ(VLIBCErrGet(), ERR_OPEN);
        EXPECT_TRUE(fileExists(scene.name + "/kept")) << "root's files in it are not deleted";
        return;
    }
    ASSERT_TRUE(fd);
    expectMovedAsideIfTheirs();
    struct stat opened;
    ASSERT_EQ(fstat(fd.get(), &opened), 0);
    EXPECT_EQ(opened.st_ino, st->st_ino) << "the descriptor is the file at the name";
    EXPECT_TRUE(S_ISREG(st->st_mode));
    EXPECT_EQ(st->st_uid, 0u);
    EXPECT_EQ(st->st_nlink, 1u);
    EXPECT_EQ(st->st_size, 0);
    EXPECT_EQ(st->st_mode & 0777, 0600u);
}

TEST_P(FixedPath, OpenUsesOnlyRootsRegularFileOfOneName)
{
    const Case &c = GetParam();
    const auto before = scene.entry();
    VLIBCErrSet(0, nullptr, 0);
    vlibc::UniqueFd fd(VLIBCFileFixedOpen(scene.name.c_str(), O_RDWR | O_CREAT, 0644));
    if (fd) {
        EXPECT_EQ(write(fd.get(), "X", 1), 1);
    }
    scene.expectTargetsUntouched();
    const auto after = scene.entry();
    ASSERT_TRUE(after);
    if (!c.blOpened) {
        EXPECT_FALSE(fd);
        EXPECT_EQ(VLIBCErrGet(), ERR_OPEN);
        ASSERT_TRUE(before);
        EXPECT_EQ(after->st_ino, before->st_ino) << "what was there stays";
        return;
    }
    ASSERT_TRUE(fd);
    expectMovedAsideIfTheirs();
    EXPECT_TRUE(S_ISREG(after->st_mode));
    EXPECT_EQ(after->st_uid, 0u) << "only root's own file is written";
    if (before && !c.blMovedAside) {
        EXPECT_EQ(after->st_ino, before->st_ino) << "an existing file is opened, not replaced";
        EXPECT_NE(readFile(scene.name).find('X'), std::string::npos);
        EXPECT_EQ(after->st_size, before->st_size) << "not truncated";
    } else {
        EXPECT_EQ(readFile(scene.name), "X");
    }
}

TEST_P(FixedPath, DirIsADirectoryOfRootsOwnOrRootsFileStays)
{
    const Case &c = GetParam();
    VLIBCErrSet(0, nullptr, 0);
    const int rc = VLIBCFileFixedDir(scene.name.c_str(), 0755);
    const int err = errno;
    scene.expectTargetsUntouched();
    const auto st = scene.entry();
    ASSERT_TRUE(st);
    if (!c.blDirMade) {
        // Root's own file stays: neither deleted nor replaced by a directory.
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(VLIBCErrGet(), ERR_MKDIR);
        EXPECT_EQ(err, ENOTDIR);
        ASSERT_TRUE(planted);
        EXPECT_EQ(st->st_ino, planted->st_ino);
        EXPECT_TRUE(S_ISREG(st->st_mode));
        return;
    }
    EXPECT_EQ(rc, 0);
    expectMovedAsideIfTheirs();
    EXPECT_TRUE(S_ISDIR(st->st_mode));
    EXPECT_EQ(st->st_uid, 0u);
}

TEST_P(FixedPath, RemoveFreesTheNameOrKeepsRootsDirectoryWithFiles)
{
    const Case &c = GetParam();
    VLIBCErrSet(0, nullptr, 0);
    const int rc = VLIBCFileFixedRemove(scene.name.c_str());
    const int err = errno;
    scene.expectTargetsUntouched();
    if (!c.blCreated) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(VLIBCErrGet(), ERR_RENAME);
        EXPECT_EQ(err, ENOTEMPTY);
        EXPECT_TRUE(fileExists(scene.name + "/kept")) << "root's files in it are not deleted";
        return;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(scene.entry());
    expectMovedAsideIfTheirs();
}

TEST_P(FixedPath, OnlyARootFileOfOneNameIsAFlag)
{
    EXPECT_EQ(VLIBCFileIsRootFlag(scene.name.c_str()), GetParam().rootFlag);
}

INSTANTIATE_TEST_SUITE_P(Planted, FixedPath, ::testing::ValuesIn(kCases), CaseName());

TEST(FixedPathDir, DirectoryOfRootsOwnIsKept)
{
    Scene scene;
    ASSERT_EQ(mkdir(scene.name.c_str(), 0700), 0);
    writeFile(scene.name + "/inside", "x");
    struct stat before;
    ASSERT_EQ(lstat(scene.name.c_str(), &before), 0);
    EXPECT_EQ(VLIBCFileFixedDir(scene.name.c_str(), 0755), 0);
    struct stat after;
    ASSERT_EQ(lstat(scene.name.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFile(scene.name + "/inside"), "x");
}

// By descriptor, whoever's the entry is: the caller has judged it.
TEST(FixedPathMoveAsideAt, MovesAnyOwnersEntryBesideIt)
{
    Scene scene;
    vlibc::UniqueFd dir(open(scene.shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir);
    EXPECT_EQ(VLIBCFileMoveAsideAt(dir.get(), "name"), 0) << "nothing there";

    writeFile(scene.name, "mine\n");
    EXPECT_EQ(VLIBCFileMoveAsideAt(dir.get(), "name"), 1);
    EXPECT_FALSE(scene.entry());
    const std::string aside = MovedAsidePath(scene.name, "root");
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(readFile(aside), "mine\n");

    ASSERT_EQ(PlantAs(Planted::Link, scene.name, scene.owned), 0);
    EXPECT_EQ(VLIBCFileMoveAsideAt(dir.get(), "name"), 1);
    EXPECT_TRUE(scene.aside());
    scene.expectTargetsUntouched();

    EXPECT_EQ(VLIBCFileMoveAsideAt(-1, "name"), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VLIBCFileMoveAsideAt(dir.get(), ""), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
}

TEST(FixedPathOpen, TruncatesOnlyAfterTheChecks)
{
    Scene scene;
    ASSERT_EQ(PlantAs(Planted::Link, scene.name, scene.owned), 0);
    EXPECT_EQ(VLIBCFileFixedOpen(scene.name.c_str(), O_WRONLY | O_TRUNC, 0), -1);
    EXPECT_EQ(readFile(scene.owned), kPrecious);

    unlink(scene.name.c_str());
    writeFile(scene.name, "old record");
    vlibc::UniqueFd fd(VLIBCFileFixedOpen(scene.name.c_str(), O_WRONLY | O_TRUNC, 0));
    ASSERT_TRUE(fd);
    EXPECT_EQ(readFile(scene.name), "");
}

TEST(FixedPathOpen, MissingFileWithoutCreateIsNotMade)
{
    Scene scene;
    EXPECT_EQ(VLIBCFileFixedOpen(scene.name.c_str(), O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(scene.entry());
}

TEST(FixedPathHelpers, MissingPathIsABadArgument)
{
    EXPECT_EQ(VLIBCFileFixedCreate(nullptr, O_RDWR, 0600), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VLIBCFileFixedOpen("", O_RDWR, 0600), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VLIBCFileFixedDir(nullptr, 0755), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VLIBCFileIsRootFlag(nullptr), 0);
    EXPECT_EQ(VLIBCFileFixedRemove(""), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
}

}  // namespace
