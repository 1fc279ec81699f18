// The updater's operations on the boot device and the system partition, run
// inside the sandbox on real partitions: removing a boot file, mounting and
// unmounting "/tmpRoot", the boot-loader layout and the manifest verifications.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/updater_options.h"
#include "firmware/updater_factory.h"
#include "firmware/updater_grub.h"
#include "firmware/updater_mount.h"
#include "firmware/updater_verify.h"
#include "kavo/boot.h"
#include "kavo/system.h"
#include "sandbox.h"
#include "sandbox/boot_probe.h"
#include "support/case_name.h"

namespace {

using boot_probe::BootAppliance;
using boot_probe::CountMatching;
using boot_probe::CountSteps;
using boot_probe::ExpectReleased;
using boot_probe::Facts;
using boot_probe::Inside;
using boot_probe::InstallCount;
using boot_probe::IsMounted;
using boot_probe::kGiveBack;
using boot_probe::kTake;
using boot_probe::MountCountAt;

// Counts the mounts at a path named as the sandbox sees it, by first turning it into the host's
// path; MountCountAt itself takes a path as seen from the process that calls it.
int MountCount(const sandbox::Sandbox &sb, const std::string &inside) { return MountCountAt(sb.hostPath(inside)); }

// One row of the parameterized removal test: the name passed in, the expected return value,
// whether the entry must be gone afterwards, and an optional syslog pattern that must match
// exactly once.
struct RemoveCase {
    const char *name;
    const char *file;  // name given to UPDTRemoveBootFile
    int result;
    bool removed;        // the entry is gone from the partition afterwards
    const char *logged;  // a line that must be logged, or null for none of the updater's
};

// gtest uses this to print a failing case by its name rather than dumping the struct's bytes.
void PrintTo(const RemoveCase &c, std::ostream *os) { *os << c.name; }

class RemoveBootFile : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveBootFile, RemovesFromTheBootPartitionAndUnmounts)
{
    // The boot partition gets a plain file and a directory holding one entry; that directory,
    // named "busy", is what the RemovalFails case asks to remove.
    const RemoveCase &c = GetParam();
    sandbox::Appliance a = BootAppliance();
    a.boot2->files["i211Tools.tgz"] = "tools";
    a.boot2->files["busy/inner"] = "keeps the directory non-empty";
    sandbox::Sandbox sb(a);
    // The recorder must report ok() before anything runs, since every later comparison of
    // install-count writes depends on it.
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    // The call runs inside the sandbox and its int result comes back as a string in Facts, so the
    // comparison is between strings, e.g. 256 against "256".
    const Facts facts = Inside(sb, [&](Facts &f) { f["result"] = std::to_string(UPDTRemoveBootFile(c.file)); });
    EXPECT_EQ(facts.at("result"), std::to_string(c.result));
    const sandbox::FileTree files = sb.partitionFiles(KAVO_BOOT_PART2_DEV);
    // For the Absent case the name never existed, so count()==0 holds and removed is true, with 0
    // returned even though nothing was deleted.
    EXPECT_EQ(files.count(c.file) == 0, c.removed);
    EXPECT_EQ(files.count("zImage"), 1u) << "nothing else is touched";
    // With no expected line, the test demands that updater_mount logged nothing at all, so a
    // removal that succeeds, or finds no file, stays silent.
    if (c.logged) {
        EXPECT_EQ(CountMatching(sb.syslog(), c.logged), 1u);
    } else {
        EXPECT_EQ(CountMatching(sb.syslog(), "updater_mount"), 0u);
    }
    // Every call, including one that fails, writes the install count exactly twice, taking it and
    // then giving it back, in that order.
    EXPECT_EQ(count.writes(), CountSteps({kTake, kGiveBack}));
    ExpectReleased(sb, count);
}

// The ShellCharacters case expects 0 and an absent entry only because no file has that name;
// zImage still being present shows that the text after the semicolon never ran as a command.
INSTANTIATE_TEST_SUITE_P(
    Files, RemoveBootFile,
    ::testing::Values(RemoveCase{"Present", "i211Tools.tgz", 0, true, nullptr},
                      RemoveCase{"Absent", "i211-tools.txz", 0, true, nullptr},
                      // rm -f refuses a directory: exit status 1, wait status 256.
                      RemoveCase{"RemovalFails", "busy", 256, false,
                                 R"(^updater_mount\.cpp:\d+ Failed to remove file:/tmp/bootmnt/busy, Err\[1\]$)"},
                      // Spaces and shell characters are part of the name, nothing else.
                      RemoveCase{"ShellCharacters", "x; rm -rf zImage", 0, true, nullptr}),
    CaseName());

TEST(RemoveBootFile, UnmountablePartitionFails)
{
    sandbox::Appliance a = BootAppliance();
    // Filling the partition with 4096 bytes of one repeated value leaves no filesystem that can be
    // mounted. The call then returns -1 and logs from two layers, yet it still takes and gives
    // back the install count.
    a.boot2->raw = std::string(4096, '\x11');
    sandbox::Sandbox sb(a);
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    const Facts facts = Inside(sb, [](Facts &f) { f["result"] = std::to_string(UPDTRemoveBootFile("zImage")); });
    EXPECT_EQ(facts.at("result"), "-1");
    EXPECT_EQ(CountMatching(sb.syslog(), R"(^updater_mount\.cpp:\d+ Failed to mount boot partition$)"), 1u);
    EXPECT_EQ(CountMatching(sb.syslog(), "failed to mount boot device /dev/kavoboot2"), 1u);
    EXPECT_EQ(count.writes(), CountSteps({kTake, kGiveBack}));
    ExpectReleased(sb, count);
}

TEST(MountRoot, MountsOnlyWhenTheDeviceIsNotMountedThere)
{
    sandbox::Sandbox sb(BootAppliance());
    const Facts facts = Inside(sb, [](Facts &f) {
        f["first"] = std::to_string(UPDTMountRoot("/dev/md0"));
        f["version"] = std::to_string(access("/tmpRoot/etc.defaults/VERSION", F_OK) == 0);
        f["second"] = std::to_string(UPDTMountRoot("/dev/md0"));
    });
    EXPECT_EQ(facts.at("first"), "0");
    EXPECT_EQ(facts.at("version"), "1");
    EXPECT_EQ(facts.at("second"), "0");
    EXPECT_EQ(MountCount(sb, UPDT_ROOT_MOUNT_POINT), 1) << "not mounted again";
    EXPECT_EQ(CountMatching(sb.syslog(), R"(^updater_mount\.cpp:\d+ already mounted\. dev=/dev/md0, path=/tmpRoot$)"),
              1u);

    // Another device on top at /tmpRoot does not count: the system partition goes over it.
    ASSERT_EQ(mount(sb.hostPath("/dev/kavoboot1").c_str(), sb.hostPath("/tmpRoot").c_str(), "ext2", 0, nullptr), 0);
    // With the boot partition stacked on top from the host, only the topmost mount is checked, so
    // md0 is mounted once more: 1 + 1 + 1 = 3 mounts, and no second "already mounted" line.
    const Facts stacked = Inside(sb, [](Facts &f) {
        f["result"] = std::to_string(UPDTMountRoot("/dev/md0"));
        f["version"] = std::to_string(access("/tmpRoot/etc.defaults/VERSION", F_OK) == 0);
    });
    EXPECT_EQ(stacked.at("result"), "0");
    EXPECT_EQ(stacked.at("version"), "1");
    EXPECT_EQ(MountCount(sb, UPDT_ROOT_MOUNT_POINT), 3);
    EXPECT_EQ(CountMatching(sb.syslog(), "already mounted"), 1u);
    // Peels the three stacked mounts off one at a time until umount2 fails because none is left;
    // MNT_DETACH lets a busy mount go as well.
    while (umount2(sb.hostPath(UPDT_ROOT_MOUNT_POINT).c_str(), MNT_DETACH) == 0) {
    }
}

TEST(Umount, TakesSubmountsAlongAndFailsWhenNothingIsMounted)
{
    // An mnt directory on the system partition lets a second filesystem be mounted inside
    // /tmpRoot, so the test can show that one UPDTUmount removes both mounts.
    sandbox::Appliance a = BootAppliance();
    a.systemPartition->files["mnt"] = sandbox::File::directory();
    sandbox::Sandbox sb(a);
    const Facts facts = Inside(sb, [](Facts &f) {
        UPDT_RUN run;
        UPDT_OPTIONS opts;
        UPDTRunInit(&run, &opts);
        // The scope has to exist before UPDTUmount is called, because the umount mode is read from
        // run while the scope lives.
        const UPDTRunScope settings(&run);
        f["mount"] = std::to_string(UPDTMountRoot("/dev/md0"));
        f["submount"] = std::to_string(mount("/dev/kavoboot1", "/tmpRoot/mnt", "ext2", 0, nullptr));
        f["umount"] = std::to_string(UPDTUmount(UPDT_ROOT_MOUNT_POINT));
        // These paths are seen from inside the sandbox, so MountCountAt is called directly instead
        // of through MountCount. 0 means both mounts are gone.
        f["left"] = std::to_string(MountCountAt("/tmpRoot") + MountCountAt("/tmpRoot/mnt"));
        // A second unmount, with nothing mounted, must return nonzero.
        f["nothing"] = std::to_string(UPDTUmount(UPDT_ROOT_MOUNT_POINT) != 0);
    });
    EXPECT_EQ(facts.at("mount"), "0");
    ASSERT_EQ(facts.at("submount"), "0");
    EXPECT_EQ(facts.at("umount"), "0");
    EXPECT_EQ(facts.at("left"), "0");
    EXPECT_EQ(facts.at("nothing"), "1");
}

// A recording stand-in for a program the updater runs by the given path; the
// stand-in is keyed by the path the program really has on this machine.
void StandIn(sandbox::Appliance &a, const std::string &path, int exitStatus)
{
    a.programs[std::filesystem::canonical(path).string()] = sandbox::Program{exitStatus, ""};
}

TEST(MountRoot, ReportsTheFailingMountsStatus)
{
    sandbox::Sandbox sb(BootAppliance());
    const Facts facts = Inside(sb, [](Facts &f) {
        // A device that does not exist yields mount's own status unchanged. The null device is
        // only checked to be positive, and in both cases /tmpRoot stays unmounted.
        f["missing"] = std::to_string(UPDTMountRoot("/dev/sdz9"));
        f["null"] = std::to_string(UPDTMountRoot(nullptr) > 0);
    });
    EXPECT_EQ(facts.at("missing"), "32") << "mount's own failure status";
    EXPECT_EQ(facts.at("null"), "1");
    EXPECT_EQ(
        CountMatching(sb.syslog(),
                      R"(^updater_mount\.cpp:\d+ mount root partition failed\. devPath=/dev/sdz9, path=/tmpRoot$)"),
        1u);
    EXPECT_EQ(MountCount(sb, UPDT_ROOT_MOUNT_POINT), 0);
}

TEST(MountRoot, ReportsTheFailingMkdirsStatus)
{
    sandbox::Appliance a = BootAppliance();
    StandIn(a, "/bin/mkdir", 3);
    sandbox::Sandbox sb(a);
    const Facts facts = Inside(sb, [](Facts &f) { f["result"] = std::to_string(UPDTMountRoot("/dev/md0")); });
    EXPECT_EQ(facts.at("result"), "3");
    EXPECT_EQ(CountMatching(sb.syslog(), R"(^updater_mount\.cpp:\d+ fail to make directory :/tmpRoot$)"), 1u);
    EXPECT_EQ(MountCount(sb, UPDT_ROOT_MOUNT_POINT), 0);
}

TEST(Umount, ForcesInNetworkInstallModeAndRecursesOtherwise)
{
    sandbox::Appliance a = BootAppliance();
    StandIn(a, "/bin/umount", 7);
    sandbox::Sandbox sb(a);
    const Facts facts = Inside(sb, [](Facts &f) {
        UPDT_RUN run;
        UPDT_OPTIONS opts;
        UPDTRunInit(&run, &opts);
        const UPDTRunScope settings(&run);
        f["normal"] = std::to_string(UPDTUmount("/tmpRoot"));
        // This is set after the scope is built and still affects the next call, so the scope reads
        // run itself rather than a copy.
        run.blNetInstall = 1;
        f["netInstall"] = std::to_string(UPDTUmount("/tmp/with space"));
    });
    EXPECT_EQ(facts.at("normal"), "7");
    EXPECT_EQ(facts.at("netInstall"), "7");
    const std::vector<sandbox::Call> calls = sb.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-R", "/tmpRoot"}));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-f", "/tmp/with space"}));
}

// A productName of nullopt means the DMI product_name file is absent; efi is the value
// UPDTIsEfiBoot is expected to return.
struct EfiCase {
    const char *name;
    std::optional<std::string> productName;
    int efi;
};

void PrintTo(const EfiCase &c, std::ostream *os) { *os << c.name; }

class IsEfiBoot : public ::testing::TestWithParam<EfiCase> {};

TEST_P(IsEfiBoot, ChoosesTheLayoutByTheProductName)
{
    sandbox::Appliance a = BootAppliance();
    a.productName = GetParam().productName;
    sandbox::Sandbox sb(a);
    const Facts facts = Inside(sb, [](Facts &f) { f["efi"] = std::to_string(UPDTIsEfiBoot()); });
    EXPECT_EQ(facts.at("efi"), std::to_string(GetParam().efi));
    // "File not exist" is logged once only when the file is missing; a present but empty file logs
    // nothing and returns 0.
    EXPECT_EQ(CountMatching(sb.syslog(), R"(^updater_verify\.cpp:\d+ File not exist: /sys/class/dmi/id/product_name$)"),
              GetParam().productName ? 0u : 1u);
}

// Surrounding blanks, the line end and quotes are ignored, but the comparison is exact and
// case-sensitive: "  Kavoden \t\n" gives 1, while "kavoden" and "Kavoden2" give 0.
INSTANTIATE_TEST_SUITE_P(Names, IsEfiBoot,
                         ::testing::Values(EfiCase{"LineEnd", "Kavoden\n", 1}, EfiCase{"Blanks", "  Kavoden \t\n", 1},
                                           EfiCase{"Quoted", "\"Kavoden\"\n", 1}, EfiCase{"LowerCase", "kavoden\n", 0},
                                           EfiCase{"LongerName", "Kavoden2\n", 0},
                                           EfiCase{"OtherModel", "HXR1200\n", 0}, EfiCase{"Empty", "", 0},
                                           EfiCase{"Missing", std::nullopt, 0}),
                         CaseName());

// Writes the manifest of dir inside the sandbox for the given files.
bool WriteManifest(const char *szDir, const std::vector<const char *> &names)
{
    // Passes the vector's C strings and their count, and is true only when the write returns 0.
    return KAVOChecksumManifestWrite(szDir, names.data(), static_cast<int>(names.size()), 0, nullptr) == 0;
}

// Changes one byte in the middle of a file, keeping its size.
void Corrupt(const char *szPath)
{
    // Opens the file for reading and writing without truncating it, finds its size from the end
    // position and overwrites the middle byte with 0x01. For a 3000-byte file that is byte 1500,
    // which was 'r'. If the file is missing, the stream fails and nothing is written.
    std::fstream file(szPath, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(file.tellg());
    file.seekp(size / 2);
    file.put('\x01');
}

TEST(BootVerifyPatch, FailsWhenAListedFileChanged)
{
    sandbox::Sandbox sb(BootAppliance());
    const Facts facts = Inside(sb, [](Facts &f) {
        mkdir("/tmp/images", 0755);
        std::ofstream("/tmp/images/zImage") << std::string(5000, 'z');
        std::ofstream("/tmp/images/rd.gz") << std::string(3000, 'r');
        f["written"] = std::to_string(WriteManifest("/tmp/images", {"zImage", "rd.gz"}));
        // An intact directory verifies to 0. After the corruption, a null directory or a directory
        // with no manifest gives -1, and "fail to copy checksum file." is logged three times in
        // all.
        f["intact"] = std::to_string(KAVOBootVerifyPatch("/tmp/images"));
        Corrupt("/tmp/images/rd.gz");
        f["changed"] = std::to_string(KAVOBootVerifyPatch("/tmp/images"));
        f["null"] = std::to_string(KAVOBootVerifyPatch(nullptr));
        f["noManifest"] = std::to_string(KAVOBootVerifyPatch("/tmp"));
    });
    ASSERT_EQ(facts.at("written"), "1");
    EXPECT_EQ(facts.at("intact"), "0");
    EXPECT_EQ(facts.at("changed"), "-1");
    EXPECT_EQ(facts.at("null"), "-1");
    EXPECT_EQ(facts.at("noManifest"), "-1");
    EXPECT_EQ(CountMatching(sb.syslog(), R"(^KAVOBootVerifyPatch\(\d+\): fail to copy checksum file\.$)"), 3u);
}

struct FactoryVerifyCase {
    const char *name;
    bool efi;
    bool loaderChanged;  // a file of the boot-loader directory changed after its manifest was written
    bool rootChanged;    // a file of the partition root changed
    // Indexed by the flags value itself, so the entry at index 0 is the expected result of
    // KAVOFactoryVerifyPatch(0).
    int rgResult[4];     // results for flags 0, 1, 2, 3
};

void PrintTo(const FactoryVerifyCase &c, std::ostream *os) { *os << c.name; }

class FactoryVerifyPatch : public ::testing::TestWithParam<FactoryVerifyCase> {};

TEST_P(FactoryVerifyPatch, VerifiesWhatTheFlagsAskFor)
{
    const FactoryVerifyCase &c = GetParam();
    sandbox::Appliance a = BootAppliance();
    // Both loader files are placed on the partition, so the product name alone decides which
    // directory is verified: EFI/boot for the EFI name and boot/grub otherwise.
    a.productName = c.efi ? "Kavoden\n" : "HXR1200\n";
    a.boot1->files["boot/grub/stage2"] = std::string(6000, 'g');
    a.boot1->files["EFI/boot/KavoBootLoader.efi"] = std::string(7000, 'e');
    sandbox::Sandbox sb(a);
    InstallCount count(sb);
    ASSERT_TRUE(count.ok());

    const Facts facts = Inside(sb, [&](Facts &f) {
        // If the mount fails, no facts are recorded, so facts.at("written") throws and the test
        // fails there instead of comparing results that were never produced.
        if (KAVOBootPart1Mount() != 0) return;
        const char *szLoaderDir = c.efi ? "/tmp/bootmnt/EFI/boot" : "/tmp/bootmnt/boot/grub";
        const char *szLoader = c.efi ? "KavoBootLoader.efi" : "stage2";
        f["written"] = std::to_string(WriteManifest(szLoaderDir, {szLoader}) &&
                                      WriteManifest("/tmp/bootmnt", {"bzImage"}));
        if (c.loaderChanged) Corrupt((std::string(szLoaderDir) + "/" + szLoader).c_str());
        if (c.rootChanged) Corrupt("/tmp/bootmnt/bzImage");
        // All four flag values are checked while partition 1 is still mounted; it is unmounted
        // only after the last one.
        for (int flags = 0; flags < 4; ++flags)
            f["flags" + std::to_string(flags)] = std::to_string(KAVOFactoryVerifyPatch(flags));
        KAVOBootPart1Umount();
    });
    ASSERT_EQ(facts.at("written"), "1");
    for (int flags = 0; flags < 4; ++flags) {
        EXPECT_EQ(facts.at("flags" + std::to_string(flags)), std::to_string(c.rgResult[flags])) << "flags " << flags;
    }
    // Only flags 0 is rejected as invalid, so the line appears once in every case.
    EXPECT_EQ(CountMatching(sb.syslog(), R"(^KAVOFactoryVerifyPatch\(\d+\): invalid parameters\.$)"), 1u);
    size_t failures = 0;
    // Derives the expected number of checksum failures from the table. For LoaderChanged,
    // {-1,-1,0,-1} means flags 1 and 3 fail, giving 2 lines; for Intact it is 0.
    for (int flags = 1; flags < 4; ++flags) failures += c.rgResult[flags] != 0;
    EXPECT_EQ(CountMatching(sb.syslog(), R"(^KAVOFactoryVerifyPatch\(\d+\): fail to verify checksum\.$)"), failures);
    ExpectReleased(sb, count);
}

INSTANTIATE_TEST_SUITE_P(States, FactoryVerifyPatch,
                         ::testing::Values(FactoryVerifyCase{"Intact", false, false, false, {-1, 0, 0, 0}},
                                           FactoryVerifyCase{"LoaderChanged", false, true, false, {-1, -1, 0, -1}},
                                           FactoryVerifyCase{"RootChanged", false, false, true, {-1, 0, -1, -1}},
                                           FactoryVerifyCase{"EfiLoaderChanged", true, true, false, {-1, -1, 0, -1}},
                                           FactoryVerifyCase{"EfiIntact", true, false, false, {-1, 0, 0, 0}}),
                         CaseName());

}  // namespace
