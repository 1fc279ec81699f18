/*
 * Tests writing a JSON object to a config file with KAVOServiceCfgObjectToFile, and through
 * KAVOServiceCfgRootObjectSet to a layer's path. A write creates missing parent directories and
 * gives mode 0644 under umask 077. It writes pretty-printed JSON and puts a new file in place of
 * the old one instead of rewriting it. The failure cases use TmpfsMount mounts that are made
 * read-only or kept small. They check the error code, that the old content survives, and that no
 * extra entries are left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kavo/service.h"
#include "mount_guard.h"
#include "service_test_env.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"

namespace {

using servicetest::HasLine;
using servicetest::JsonText;
using servicetest::TakeLogLines;
using servicetest::TmpfsMount;

// Sorted file names in a directory, used to show that no temporary file is left next to the
// target.
std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Returns only the permission bits. The stat result is not checked, so a path that does not exist
// yields 0.
mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

vlibc::JsonPtr Parse(const char *json) { return vlibc::JsonPtr(json_tokener_parse(json)); }

TEST(ObjectToFile, WritesPrettyJsonWithParentsAndMode)
{
    TempDir dir;
    const std::string path = dir.path() + "/a/b/svc.cfg";
    const vlibc::JsonPtr pObj = Parse(R"({"custom": ["x", "y"], "auto_start": "yes", "path": "/usr/kavo"})");
    // Under umask 077 the file would normally lose its group and other bits, yet the checks expect
    // 0644 for the file and 0755 for the new directories.
    const mode_t oldMask = umask(077);
    const int rc = KAVOServiceCfgObjectToFile(path.c_str(), pObj.get());
    umask(oldMask);

    ASSERT_EQ(rc, 0);
    const vlibc::JsonPtr pRead(json_object_from_file(path.c_str()));
    EXPECT_TRUE(json_object_equal(pRead.get(), pObj.get())) << readFile(path);
    EXPECT_NE(readFile(path).find("\n"), std::string::npos);  // pretty-printed
    EXPECT_EQ(ModeOf(path), 0644u);
    EXPECT_EQ(ModeOf(dir.path() + "/a"), 0755u);
    EXPECT_EQ(ModeOf(dir.path() + "/a/b"), 0755u);
    EXPECT_EQ(Names(dir.path() + "/a/b"), std::vector<std::string>{"svc.cfg"});
}

TEST(ObjectToFile, ReplacesThePreviousFileWhole)
{
    TempDir dir;
    // The 10000 spaces make the old file far longer than the new content, so any leftover tail
    // would spoil the parse.
    const std::string path = dir.write("svc.cfg", std::string(10000, ' ') + R"({"old": true})");
    struct stat before {};
    stat(path.c_str(), &before);
    const vlibc::JsonPtr pObj = Parse(R"({"new": 1})");

    ASSERT_EQ(KAVOServiceCfgObjectToFile(path.c_str(), pObj.get()), 0);
    EXPECT_EQ(JsonText(vlibc::JsonPtr(json_object_from_file(path.c_str())).get()), R"({"new":1})");
    struct stat after {};
    stat(path.c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name: no reader sees a half-written one
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"svc.cfg"});
}

TEST(ObjectToFile, ParentHeldByAFileBecomesADirectory)
{
    TempDir dir;
    // A regular file named "service" holds the place where a parent directory is needed; the write
    // succeeds and "service" becomes a directory.
    dir.write("service", "a file");
    const vlibc::JsonPtr pObj = Parse(R"({"a": 1})");
    ASSERT_EQ(KAVOServiceCfgObjectToFile((dir.path() + "/service/svc.cfg").c_str(), pObj.get()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/service"));
}

TEST(ObjectToFile, ReadOnlyDirectoryLeavesThePreviousFile)
{
    TempDir dir;
    TmpfsMount fsMount(dir.path() + "/ro", "size=64k");
    const std::string &mnt = fsMount.path();
    const std::string path = mnt + "/svc.cfg";
    writeFile(path, R"({"keep": "me"})");
    fsMount.MakeReadOnly();

    const vlibc::JsonPtr pObj = Parse(R"({"new": 1})");
    // On a read-only mount the write fails with ERR_OPEN. The error is recorded from
    // servicecfg_root_object_set.cpp, and the old content is kept.
    EXPECT_EQ(KAVOServiceCfgObjectToFile(path.c_str(), pObj.get()), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_OPEN);
    EXPECT_STREQ(VLIBCErrorGetFile(), "service/servicecfg_root_object_set.cpp");
    EXPECT_EQ(readFile(path), R"({"keep": "me"})");
}

TEST(ObjectToFile, FullFileSystemLeavesThePreviousFile)
{
    TempDir dir;
    TmpfsMount fsMount(dir.path() + "/small", "size=16k");
    const std::string &mnt = fsMount.path();
    const std::string path = mnt + "/svc.cfg";
    const std::string previous = R"({"custom": ["hxr-upgrade"]})";
    writeFile(path, previous);

    // A 64 KiB string cannot fit in the 16k tmpfs, so writing it fails with ERR_WRITE.
    vlibc::JsonPtr pObj = Parse("{}");
    json_object_object_add(pObj.get(), "big", json_object_new_string(std::string(64 * 1024, 'x').c_str()));
    EXPECT_EQ(KAVOServiceCfgObjectToFile(path.c_str(), pObj.get()), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_WRITE);
    EXPECT_EQ(readFile(path), previous);
    EXPECT_EQ(Names(mnt), std::vector<std::string>{"svc.cfg"});  // the temporary file is gone too
}

TEST(ObjectToFile, DirectoryInTheTargetsPlace)
{
    TempDir dir;
    const std::string path = dir.path() + "/svc.cfg";
    // A directory with a child in it stands where the target file should go, so putting the new
    // file in place fails with ERR_RENAME, and the directory is still the only entry.
    std::filesystem::create_directories(path + "/inside");
    const vlibc::JsonPtr pObj = Parse(R"({"a": 1})");
    EXPECT_EQ(KAVOServiceCfgObjectToFile(path.c_str(), pObj.get()), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_RENAME);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"svc.cfg"});
}

TEST(ObjectToFile, MissingArguments)
{
    TempDir dir;
    const vlibc::JsonPtr pObj = Parse("{}");
    // Drains earlier log lines so that the checks below see only lines from these calls.
    TakeLogLines();
    EXPECT_EQ(KAVOServiceCfgObjectToFile(nullptr, pObj.get()), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_TRUE(HasLine(TakeLogLines(), "Invaild Argument (((void *)0) != szPath)=[0]"));
    // A null object is refused before any file is created.
    EXPECT_EQ(KAVOServiceCfgObjectToFile((dir.path() + "/x.cfg").c_str(), nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_TRUE(HasLine(TakeLogLines(), "Invaild Argument (NULL != pObj)=[0]"));
    EXPECT_FALSE(fileExists(dir.path() + "/x.cfg"));
}

TEST(ObjectToFile, UncreatableDirectoryIsLoggedAndFails)
{
    TempDir dir;
    TmpfsMount fsMount(dir.path() + "/ro", "size=64k");
    const std::string &mnt = fsMount.path();
    fsMount.MakeReadOnly();
    const vlibc::JsonPtr pObj = Parse("{}");
    TakeLogLines();

    EXPECT_EQ(KAVOServiceCfgObjectToFile((mnt + "/sub/x.cfg").c_str(), pObj.get()), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_OPEN);
    // The directory "sub" cannot be made on the read-only mount, and the log names the
    // KAVOFSMkdirP call with its path.
    EXPECT_TRUE(HasLine(TakeLogLines(), "KAVOFSMkdirP(" + mnt + "/sub) failed. [0x3C00 fs/fs_mkdir_p.cpp:"));
}

TEST(RootObjectSet, WritesTheLayerFile)
{
    // Removes the runtime root first, so the write has to create the whole directory chain itself.
    std::filesystem::remove_all("/run/kavoservice");
    const vlibc::JsonPtr pObj = Parse(R"({"custom": ["a"]})");
    ASSERT_EQ(KAVOServiceCfgRootObjectSet("svc", pObj.get(), KAVO_SERVICE_CFG_TYPE_RUNTIME), 0);
    EXPECT_EQ(JsonText(vlibc::JsonPtr(json_object_from_file("/run/kavoservice/service/svc.cfg")).get()),
              R"({"custom":["a"]})");
    // Type 3 is no layer and is refused with ERR_BAD_PARAMETER.
    EXPECT_EQ(KAVOServiceCfgRootObjectSet("svc", pObj.get(), 3), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    std::filesystem::remove_all("/run/kavoservice");
}

}  // namespace
