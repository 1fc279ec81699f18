/*
 * Checks the mount-table queries: FSPathEnum lists mount points filtered by prefix and access
 * mode, FSInfoGet and FSInfoGetAll return per-mount records with device, access, type code and
 * sizes, and FSGetFsAvailSize reports the free bytes for a path. Before any test runs, a global
 * environment moves the whole program into a private mount namespace with its own /tmp. The
 * MountedVolumes fixture then mounts three small tmpfs volumes under a temporary directory and
 * detaches them afterwards. WithMountTable forks a child whose /proc/mounts is replaced by given
 * text, so the handling of options and type names can be tested without real devices. Records come
 * back as heap pointers, which InfoArray frees.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kavo/fs.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"

namespace {

// Every test runs in a private mount namespace with its own /tmp, so the
// mounts it makes are invisible to the machine.
class PrivateTmpEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        EnterPrivateMountNamespace();
        MountPrivateTmp();
    }
};
::testing::Environment *const gPrivateTmp = ::testing::AddGlobalTestEnvironment(new PrivateTmpEnvironment);

constexpr uint64_t kMiB = 1024 * 1024;

std::vector<std::string> Entries(const VLIBSZLIST *pList)
{
    std::vector<std::string> names;
    // Copies the strings out so the list's owner can free it right afterwards.
    for (int i = 0; i < pList->nItem; ++i) names.emplace_back(VLIBCSzListGet(pList, i));
    return names;
}

std::vector<std::string> Enumerate(const FS_PATH_FILTER *pFilter)
{
    // The list is passed by address; PathEnumNeedsAList shows that a null address or a null list
    // is refused.
    vlibc::UniqueSzList list(VLIBCSzListAlloc(1024));
    EXPECT_EQ(FSPathEnum(pFilter, list.addr()), 0);
    return Entries(list.get());
}

struct InfoArray {
    // Stays -1 when FSInfoGetAll is never reached or when it fails.
    int result = -1;
    std::vector<FS_INFO *> slots;
    ~InfoArray()
    {
        // Owns each record; empty slots are null, and FSInfoFree accepts null
        // (InfoGetAnswersMountedNotMountedAndUnsupported calls it that way).
        for (FS_INFO *p : slots) FSInfoFree(p);
    }
};

void GetAll(const std::vector<std::string> &names, InfoArray &out)
{
    vlibc::UniqueSzList list(VLIBCSzListAlloc(1024));
    for (const auto &name : names) VLIBCSzListPush(list.addr(), name.c_str());
    FS_INFO **rgpInfo = nullptr;
    out.result = FSInfoGetAll(list.get(), &rgpInfo);
    if (rgpInfo == nullptr) return;
    // The array holds one slot per requested name, in request order; the records move into
    // out.slots, and only the array itself is released here with std::free.
    out.slots.assign(rgpInfo, rgpInfo + names.size());
    std::free(rgpInfo);
}

// Volumes below a temporary directory: v1 read-write 4 MiB, v2 read-only,
// usb1 read-only, and a plain directory "plain".
class MountedVolumes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // "plain" stays an ordinary directory so that it can be asked about as a path that is not
        // a mount point.
        for (const char *name : {"v1", "v2", "usb1", "plain"}) mkdir(path(name).c_str(), 0755);
        MountTmpfs(path("v1"), "size=4m");
        MountTmpfs(path("v2"), "ro,size=2m");
        MountTmpfs(path("usb1"), "ro");
    }
    void TearDown() override
    {
        // plain needs no unmount; MNT_DETACH lets the unmount succeed even if something under the
        // mount is still open.
        for (const char *name : {"v1", "v2", "usb1"}) umount2(path(name).c_str(), MNT_DETACH);
    }
    std::string path(const std::string &name) const { return dir.path() + "/" + name; }

    TempDir dir;
};

TEST_F(MountedVolumes, PathEnumSelectsByPrefixAndMode)
{
    const std::string v = path("v");
    struct Case {
        std::string prefix;
        int32_t mode;
        std::vector<std::string> expected;
    } cases[] = {
        {v, FS_MOUNT_RW, {path("v1")}},
        {v, FS_MOUNT_RO, {path("v2")}},
        {v, FS_MOUNT_RW | FS_MOUNT_RO, {path("v1"), path("v2")}},
        {v, 0, {path("v1"), path("v2")}},
        {dir.path() + "/", FS_MOUNT_RO, {path("v2"), path("usb1")}},
        {path("usb"), FS_MOUNT_RW, {}},
    };
    // The prefix ".../v" matches v1 and v2 but not usb1; mode 0 or both bits select either access,
    // and results follow mount order, so v2 comes before usb1.
    for (const auto &c : cases) {
        const FS_PATH_FILTER filter{c.prefix.c_str(), c.mode};
        EXPECT_EQ(Enumerate(&filter), c.expected) << c.prefix << " mode " << c.mode;
    }
    // Without a filter every mount is listed, in mount-table order.
    const auto all = Enumerate(nullptr);
    // Gives the index of p, or all.size() when p is absent, so the assertion below makes sure the
    // ordering checks compare real positions.
    const auto at = [&](const std::string &p) { return std::find(all.begin(), all.end(), p) - all.begin(); };
    ASSERT_LT(at(path("usb1")), static_cast<long>(all.size()));
    // /tmp is mounted by the environment before the fixture mounts anything, so it is listed
    // first.
    EXPECT_LT(at("/tmp"), at(path("v1")));
    EXPECT_LT(at(path("v1")), at(path("v2")));
    EXPECT_LT(at(path("v2")), at(path("usb1")));
}

TEST_F(MountedVolumes, PathEnumNeedsAList)
{
    const FS_PATH_FILTER filter{"/", 0};
    EXPECT_EQ(FSPathEnum(&filter, nullptr), -1);
    PVLIBSZLIST pNone = nullptr;
    EXPECT_EQ(FSPathEnum(&filter, &pNone), -1);
}

TEST_F(MountedVolumes, InfoGetAllFillsTheSlotsOfMountedNamesOnly)
{
    InfoArray info;
    GetAll({path("plain"), path("v1"), path("absent")}, info);
    // Only v1 is a mount point; the result counts filled slots, while plain and absent get null.
    ASSERT_EQ(info.result, 1);
    ASSERT_EQ(info.slots.size(), 3u);
    EXPECT_EQ(info.slots[0], nullptr);
    EXPECT_EQ(info.slots[2], nullptr);
    const FS_INFO *p = info.slots[1];
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p->szMountPoint), path("v1"));
    EXPECT_STREQ(p->szDevice, "tmpfs");
    EXPECT_EQ(p->nAccess, FS_ACCESS_RW);
    EXPECT_EQ(p->nFsType, FS_TYPE_EXT3);  // tmpfs
    EXPECT_EQ(p->cbTotal, 4 * kMiB);
    // A fresh 4 MiB tmpfs has all of its bytes available.
    EXPECT_EQ(p->cbAvail, 4 * kMiB);
    EXPECT_GT(p->nTotalInodes, 0u);
    EXPECT_GT(p->nFreeInodes, 0u);
}

TEST_F(MountedVolumes, InfoGetAllFindsNamesInAnyOrderAndReportsReadOnly)
{
    InfoArray info;
    GetAll({path("usb1"), path("v2"), path("v1")}, info);
    ASSERT_EQ(info.result, 3);
    // Slots follow the request order, not the mount order.
    EXPECT_EQ(info.slots[0]->nAccess, FS_ACCESS_RO);
    EXPECT_EQ(info.slots[1]->nAccess, FS_ACCESS_RO);
    EXPECT_EQ(info.slots[1]->cbTotal, 2 * kMiB);
    EXPECT_EQ(info.slots[2]->nAccess, FS_ACCESS_RW);
}

TEST_F(MountedVolumes, AMountPointMountedTwiceIsDescribedByItsLastMount)
{
    // Mounting again on v1 hides the first mount; the explicit unmount removes the top one, and
    // TearDown removes the lower one.
    MountTmpfs(path("v1"), "size=8m");
    FS_INFO *p = nullptr;
    ASSERT_EQ(FSInfoGet(path("v1").c_str(), &p), 1);
    EXPECT_EQ(p->cbTotal, 8 * kMiB);
    FSInfoFree(p);
    umount2(path("v1").c_str(), MNT_DETACH);
}

TEST_F(MountedVolumes, InfoGetAnswersMountedNotMountedAndUnsupported)
{
    FS_INFO *p = nullptr;
    EXPECT_EQ(FSInfoGet(path("v2").c_str(), &p), 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nAccess, FS_ACCESS_RO);
    FSInfoFree(p);

    // A non-null sentinel proves that the call writes null when it finds no mount.
    p = reinterpret_cast<FS_INFO *>(1);
    EXPECT_EQ(FSInfoGet(path("plain").c_str(), &p), 0);
    EXPECT_EQ(p, nullptr);
    // proc's magic number is not in the table: no record, not counted.
    p = reinterpret_cast<FS_INFO *>(1);
    EXPECT_EQ(FSInfoGet("/proc", &p), 0);
    EXPECT_EQ(p, nullptr);

    EXPECT_EQ(FSInfoGet(nullptr, &p), -1);
    EXPECT_EQ(FSInfoGet("/", nullptr), -1);
    FSInfoFree(nullptr);
}

TEST_F(MountedVolumes, InfoGetAllRefusesMissingArguments)
{
    // Same sentinel idea: a failing call still clears the output array.
    FS_INFO **rgpInfo = reinterpret_cast<FS_INFO **>(1);
    EXPECT_EQ(FSInfoGetAll(nullptr, &rgpInfo), -1);
    EXPECT_EQ(rgpInfo, nullptr);
    vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
    EXPECT_EQ(FSInfoGetAll(list.get(), nullptr), -1);
}

TEST_F(MountedVolumes, AvailableSizeOfTheFileSystemHoldingAPath)
{
    EXPECT_EQ(FSGetFsAvailSize(path("v1").c_str()), 4 * kMiB);
    writeFile(path("v1") + "/data", std::string(1 << 20, 'd'));
    // Writing 1 MiB to v1 leaves 3 MiB; the path may name a file inside the volume, while a
    // missing path or null gives 0.
    EXPECT_EQ(FSGetFsAvailSize((path("v1") + "/data").c_str()), 3 * kMiB);
    EXPECT_EQ(FSGetFsAvailSize(path("v1/none").c_str()), 0u);
    EXPECT_EQ(FSGetFsAvailSize(nullptr), 0u);
}

// Runs fn in a child whose "/proc/mounts" holds the given text (or is absent
// when table is null) and returns what fn returned.
std::string WithMountTable(const char *table, const std::function<std::string()> &fn)
{
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        // Private propagation keeps the tmpfs over /proc from reaching the parent's namespace, and
        // that tmpfs turns /proc/mounts into a plain writable file.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) {
            out = "set-up failed";
        } else {
            if (table != nullptr) writeFile("/proc/mounts", table);
            out = fn();
        }
        const ssize_t n = write(fds[1], out.data(), out.size());
        // _exit skips the test framework's exit handlers in the child; a short write gives status
        // 1, which the parent does not check because it reads only the pipe.
        _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    // The parent must close its own write end, or read would never see end of file once the child
    // exits.
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

std::string Describe(const InfoArray &info)
{
    std::string text = std::to_string(info.result);
    for (const FS_INFO *p : info.slots) {
        // One field per slot: "-" for a null slot, otherwise device:access:type.
        text += p == nullptr ? " -"
                             : " " + std::string(p->szDevice) + ":" + std::to_string(p->nAccess) + ":" +
                                   std::to_string(p->nFsType);
    }
    return text;
}

TEST_F(MountedVolumes, OptionsAndTypeNamesOfTheMountTableDecide)
{
    // Four lines with differing devices, types and options; the expected text shows that the usb1
    // line yields no record and is left out of the listing.
    const std::string table = "/dev/sda1 " + path("v1") + " ext4 rw,corrupt,relatime 0 0\n" +  //
                              "gl:/vol " + path("v2") + " fuse.glusterfs rw 0 0\n" +           //
                              "none " + path("usb1") + " aufs rw 0 0\n" +                      //
                              "/dev/sdq1 " + path("plain") + " vfat ro 0 0\n";
    // Inside the child, the fake table replaces the real one for both GetAll and Enumerate; each
    // listed name is cut to the part after the test directory and its slash.
    const std::string seen = WithMountTable(table.c_str(), [&] {
        InfoArray info;
        GetAll({path("v1"), path("v2"), path("usb1"), path("plain")}, info);
        std::string listed;
        for (const auto &name : Enumerate(nullptr)) listed += " " + name.substr(dir.path().size() + 1);
        return Describe(info) + " |" + listed;
    });
    // "plain" is a directory of /tmp's tmpfs: the type name is no help, the magic decides.
    EXPECT_EQ(seen, "3 /dev/sda1:2:2 gl:/vol:1:10 - /dev/sdq1:2:1 | v1 v2 plain");
}

TEST_F(MountedVolumes, AMissingMountTableFailsBothQueries)
{
    // With a null table nothing is written, so /proc/mounts does not exist on the fresh tmpfs.
    const std::string seen = WithMountTable(nullptr, [&] {
        InfoArray info;
        GetAll({path("v1")}, info);
        vlibc::UniqueSzList list(VLIBCSzListAlloc(0));
        return std::to_string(info.result) + " " + std::to_string(info.slots.size()) + " " +
               std::to_string(FSPathEnum(nullptr, list.addr()));
    });
    EXPECT_EQ(seen, "-1 0 -1");
}

}  // namespace
