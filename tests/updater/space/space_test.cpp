// Room for a patch, run inside the simulated appliance: the system partition
// measured on a real block device or through the partition tool's stand-in,
// the data volumes as real mounts, the model and the upgrade path of the
// running system and of the one on the disks.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "checks/updater_space.h"
#include "common/updater_options.h"
#include "kavo/fs.h"
#include "sandbox.h"
#include "sandbox/boot_probe.h"
#include "support/case_name.h"
#include "support/planted_path.h"

namespace {

using sandbox::Appliance;
using sandbox::Partition;
using sandbox::Sandbox;
using sandbox::Volume;

// The model string used both by the running system's kavoinfo.conf and by the patch's unique
// field; with both equal, the model comparison passes by default.
constexpr const char *kUnique = "kavo_x86_64_hxr1200";
constexpr const char *kPartitionTables = "/var/lib/appliance-sandbox/partitions/";
// Default patch build, newer than the default running build 7200; Check also compares the returned
// record against it.
constexpr int kPatchBuild = 43200;

// VERSION text of the running system; only the build number varies, and build 0 makes the record
// invalid, result 6.
std::string SystemVersion(int build)
{
    return "majorversion=\"7\"\nminorversion=\"1\"\nproductversion=\"7.1\"\nbuildphase=\"GM\"\nbuildnumber=\"" +
           std::to_string(build) + "\"\n";
}

std::string SystemInfo(const std::string &unique) { return "unique=\"" + unique + "\"\nos_name=\"HXR\"\n"; }

// Sizes are in KiB: extract is held against the system partition with a reserve of 10240 KiB,
// package against the data volumes at twice its size.
struct PatchSpec {
    int build = kPatchBuild;
    std::string unique = kUnique;
    std::int64_t extract = 1024;
    std::int64_t package = 4096;
};

// The patch's VERSION record, carrying the build, the model and both sizes; the index and image
// sizes are fixed at 0.
std::string PatchVersion(const PatchSpec &p)
{
    return "majorversion=\"7\"\nminorversion=\"2\"\nproductversion=\"7.2\"\nbuildphase=\"GM\"\nbuildnumber=\"" +
           std::to_string(p.build) + "\"\nunique=\"" + p.unique + "\"\nextractsize=\"" + std::to_string(p.extract) +
           "\"\npackageextractsize=\"" + std::to_string(p.package) +
           "\"\nindexdbextractsize=\"0\"\nkavohdpackimgextractsize=\"0\"\n";
}

// A partition line as the partition tool prints it.
std::string PartitionLine(const std::string &device, long long start, long long sectors, const char *type = "fd")
{
    // The end sector is start + sectors - 1, so PartitionLine("/dev/sda1", 2048, 4980480) prints
    // the same start, end and count as the sdb line in the partition tool test.
    return device + "   " + std::to_string(start) + "  " + std::to_string(start + sectors - 1) + "  " +
           std::to_string(sectors) + "  " + type + "  Linux raid autodetect\n";
}

Volume VolumeAt(const std::string &mountPoint, std::size_t sizeKiB, bool readOnly = false)
{
    Volume v;
    v.mountPoint = mountPoint;
    v.sizeKiB = sizeKiB;
    v.readOnly = readOnly;
    // The source is the mount point under /dev/vg1, so VolumeAt("/volume1", ...) comes from
    // /dev/vg1/volume1.
    v.source = "/dev/vg1" + mountPoint;
    return v;
}

// The machine of a case; everything not named is a RAID model whose system
// partition and volume have plenty of room.
struct Machine {
    bool raid = true;
    // Size in KiB of the raw array behind /dev/md0; only read for a RAID model without an
    // installed system.
    std::optional<std::size_t> md0KiB = 64 * 1024;  // raw array device; nullopt: none
    std::string sdaTable;                           // partition table of /dev/sda; "" for none
    // Running build, older than kPatchBuild so the build comparison passes unless a case changes
    // one of them.
    int build = 7200;
    std::string unique = kUnique;
    std::vector<Volume> volumes = {VolumeAt("/volume1", 64 * 1024)};
    PatchSpec patch;
    bool patchVersion = true;
    // The disks' system partition for a network installation; nullopt: none.
    std::optional<sandbox::FileTree> installed;
};

// A RAID model reports /dev/md0 as its system device, other models /dev/sda1. An installed tree
// gives a 16384 KiB system partition holding those files and takes precedence over md0KiB;
// otherwise a RAID model with a size gets a raw array of md0KiB and one without gets none.
Appliance Build(const Machine &m)
{
    Appliance a;
    a.files["/etc.defaults/VERSION"] = SystemVersion(m.build);
    a.files["/etc.defaults/kavoinfo.conf"] = SystemInfo(m.unique);
    a.capabilities = {{"supportraid", m.raid ? "yes" : "no"}, {"supportsas", "no"}};
    a.systemDevice = m.raid ? "/dev/md0" : "/dev/sda1";
    if (m.installed) {
        Partition system;
        system.sizeKiB = 16 * 1024;
        system.files = *m.installed;
        a.systemPartition = system;
    } else if (m.raid && m.md0KiB) {
        Partition array;
        array.raw = "";
        array.sizeKiB = *m.md0KiB;
        a.systemPartition = array;
    }
    // An empty table writes no file, so the tool finds no table for sda at all.
    if (!m.sdaTable.empty()) a.files[std::string(kPartitionTables) + "sda"] = m.sdaTable;
    a.volumes = m.volumes;
    return a;
}

sandbox::Patch PatchOf(const Machine &m)
{
    sandbox::Patch p;
    p.withUpdater = false;
    // Without patchVersion the patch carries no VERSION, which the analysis answers with 7.
    if (m.patchVersion) p.files["VERSION"] = PatchVersion(m.patch);
    return p;
}

// The syslog messages without their "file:line " prefix.
std::vector<std::string> Messages(const Sandbox &sb)
{
    std::vector<std::string> messages;
    for (const auto &line : sb.syslog()) messages.emplace_back(line.message());
    return messages;
}

bool Logged(const Sandbox &sb, const std::string &message)
{
    // Matches whole messages only, so an expected line must equal a logged one exactly.
    for (const auto &m : Messages(sb)) {
        if (m == message) return true;
    }
    return false;
}

std::string AllMessages(const Sandbox &sb)
{
    std::string text;
    // Used only in failure output, one indented message per line.
    for (const auto &m : Messages(sb)) text += "  " + m + "\n";
    return text;
}

class Space : public ::testing::Test {
protected:
    Sandbox &Make(const Machine &m)
    {
        // Resetting first destroys the previous sandbox before the new one is built, so at most
        // one exists at a time.
        sb_.reset();
        sb_.emplace(Build(m), PatchOf(m));
        return *sb_;
    }

    // CheckPackageSize in the patch directory, as the update run calls it.
    int Check(const Machine &m, int blNetInstall = 0)
    {
        Sandbox &sb = Make(m);
        const std::string dir = sb.patchDir();
        // runFunction hands back only an int, so the lambda folds the check of the returned record
        // into that result.
        return sb.runFunction(
            [&] {
                UPDT_RUN run;
                UPDT_OPTIONS opts;
                // The run record is initialised before the patch directory is copied in, and the
                // scope object stays alive for the whole CheckPackageSize call.
                UPDTRunInit(&run, &opts);
                std::snprintf(run.szPatchDir, sizeof(run.szPatchDir), "%s", dir.c_str());
                run.blNetInstall = blNetInstall;
                const UPDTRunScope settings(&run);
                UPDT_PATCH_INFO info{};
                const int result = CheckPackageSize(blNetInstall, &info);
                // The record is handed back filled whenever the patch could be read.
                if (result == 0 && info.buildnumber != kPatchBuild) return 100;
                return result;
            },
            dir);
    }

    std::string UserMessage() const
    {
        // A missing file reads as "", which is what cases expecting no message compare against.
        return sb_->exists("/tmp/update.message") ? sb_->readFile("/tmp/update.message") : "";
    }

    // Optional so that Make can replace the sandbox, while UserMessage and the log checks still
    // reach it after Check returns.
    std::optional<Sandbox> sb_;
};

// ---- the system partition -------------------------------------------------

struct SysPartCase {
    const char *name;
    Machine machine;
    std::int64_t extract;
    int expected;
    std::vector<std::string> lines;  // messages that must have been logged
};

// Prints only the case name, so gtest output does not try to dump the Machine.
void PrintTo(const SysPartCase &c, std::ostream *os) { *os << c.name; }

class SystemPartition : public Space, public ::testing::WithParamInterface<SysPartCase> {};

TEST_P(SystemPartition, HoldsTheRootFileSystemAndTheReserve)
{
    const SysPartCase &c = GetParam();
    Sandbox &sb = Make(c.machine);
    const std::int64_t extract = c.extract;
    // 1 when the system partition holds extract plus the reserve, 0 when it does not or its size
    // cannot be found.
    EXPECT_EQ(sb.runFunction([extract] { return UPDTCheckSysPartSize(extract); }), c.expected);
    for (const std::string &line : c.lines) EXPECT_TRUE(Logged(sb, line)) << line << "\n" << AllMessages(sb);
    // On success not even one "not sufficient" message may appear, so a fit cannot be reported
    // after a failing measurement.
    if (c.expected == 1) {
        for (const std::string &m : Messages(sb)) EXPECT_EQ(m.find("not sufficient"), std::string::npos) << m;
    }
}

Machine Raid(std::size_t md0KiB)
{
    Machine m;
    m.md0KiB = md0KiB;
    return m;
}

// A non-RAID disk: sda1 at sector 2048 with the given size, a swap partition of type 82, and, when
// given, sda3 at part3Start with 8000000 sectors.
Machine Disk(long long part1Sectors, std::optional<long long> part3Start)
{
    Machine m;
    m.raid = false;
    m.sdaTable = PartitionLine("/dev/sda1", 2048, part1Sectors) + PartitionLine("/dev/sda2", 4982528, 4194304, "82");
    if (part3Start) m.sdaTable += PartitionLine("/dev/sda3", *part3Start, 8000000);
    return m;
}

Machine DiskTable(const std::string &table)
{
    Machine m;
    m.raid = false;
    m.sdaTable = table;
    return m;
}

// Required room is extract + 10240 KiB: 500000 needs 510240, so an array of 510000 is short and
// one of 510240 exactly fits. A 4980480-sector sda1 counts half its sectors, 2490240 KiB. The two
// smaller sda1 sizes count as 361431 KiB while sda3 starts at 1333332 or later; at 1333331 they
// are measured instead, 530082 / 2 = 265041.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemPartition,
    ::testing::Values(
        SysPartCase{"ArrayOf512000KiBHolds500000", Raid(512000), 500000, 1, {}},
        SysPartCase{"ArrayOf510000KiBIsTooSmallFor500000",
                    Raid(510000),
                    500000,
                    0,
                    {"System Partition is not sufficient. (510000 < 510240)"}},
        SysPartCase{"ArrayExactlyTheRequiredSize", Raid(510240), 500000, 1, {}},
        SysPartCase{"NoArrayDevice",
                    [] {
                        // A RAID model with no array size gets no system partition, so /dev/md0
                        // cannot be opened and the check returns 0.
                        Machine m;
                        m.md0KiB.reset();
                        return m;
                    }(),
                    1024,
                    0,
                    {"Failed to open [/dev/md0]"}},
        // Partition 1 of a resizeable size counts with the fixed capacity.
        SysPartCase{"ResizeableCountsAs361431", Disk(530082, 1333332), 361431 - 10240, 1, {}},
        SysPartCase{"ResizeableOneKiBShort",
                    Disk(530082, 1333332),
                    361431 - 10240 + 1,
                    0,
                    {"System Partition is not sufficient. (361431 < 361432)"}},
        SysPartCase{"SecondResizeableSize", Disk(273042, 1333332), 361431 - 10240, 1, {}},
        // Partition 3 too early: the measured 530082 / 2 = 265041 KiB count.
        SysPartCase{"Partition3AtTheLimitIsNotResizeable",
                    Disk(530082, 1333331),
                    361431 - 10240,
                    0,
                    {"System Partition is not resizeable. (1333331)",
                     "System Partition is not sufficient. (265041 < 361431)"}},
        SysPartCase{"Partition3AtTheLimitHoldsHalfItsSectors", Disk(530082, 1333331), 265041 - 10240, 1, {}},
        SysPartCase{"LargePartitionCountsItsSectors", Disk(4980480, 1333332), 2490240 - 10240, 1, {}},
        SysPartCase{"LargePartitionOneKiBShort",
                    Disk(4980480, 1333332),
                    2490240 - 10240 + 1,
                    0,
                    {"System Partition is not sufficient. (2490240 < 2490241)"}},
        SysPartCase{"LargePartitionWithoutPartition3",
                    Disk(4980480, std::nullopt),
                    2490240 - 10240,
                    1,
                    {"RCPartitionConfigs(/dev/sda3) failed"}},
        SysPartCase{"NoPartitionTable", DiskTable(""), 1024, 0, {"RCPartitionConfigs(/dev/sda1) failed"}},
        SysPartCase{"Partition1LineWithTooFewWords",
                    DiskTable("/dev/sda1 2048 4982527 4980480\n"),
                    1024,
                    0,
                    {"RCPartitionConfigs(/dev/sda1) failed"}},
        // A negative size from a damaged patch never fits.
        SysPartCase{
            "NegativeExtractSize", Raid(512000), -20000, 0, {"System Partition is not sufficient. (512000 < -9760)"}}),
    CaseName());

// A plain file at /dev/md0 opens but has no block size, so the size query fails and the check
// returns 0.
TEST_F(Space, ArrayNodeThatIsNoBlockDeviceHasNoSize)
{
    Machine m;
    m.md0KiB.reset();
    Appliance a = Build(m);
    // 4096 bytes of ordinary content, which makes /dev/md0 a regular file rather than a block
    // device.
    a.files["/dev/md0"] = std::string(4096, 'x');
    sb_.emplace(a, PatchOf(m));
    EXPECT_EQ(sb_->runFunction([] { return UPDTCheckSysPartSize(1024); }), 0);
    EXPECT_TRUE(Logged(*sb_, "Failed to ioctl get size [BLKGETSIZE64]")) << AllMessages(*sb_);
}

// ---- the partition tool ----------------------------------------------------

TEST_F(Space, PartitionConfigsReadsTheToolsFirstLine)
{
    // Returns the partition's sectors and fills start and type, the type read as hexadecimal ("fd"
    // is 0xfd), or -1. It accepts the disk with or without /dev/, tabs as separators and the p
    // before the partition number of a disk whose name ends in a digit. It fails for a missing
    // partition or disk, partition 0, a null disk, a line of fewer than five words, or one whose
    // type is its last word.
    Machine m;
    m.raid = false;
    Appliance a = Build(m);
    const std::string dir = kPartitionTables;
    a.files[dir + "sdb"] =
        "/dev/sdb1   2048  4982527  4980480  fd  Linux raid autodetect\n"
        "/dev/sdb2\t4982528\t9176831\t4194304\t82\tLinux swap\n";
    a.files[dir + "sdc"] = "/dev/sdc1 2048 4982527 4980480\n";     // too few words
    a.files[dir + "sdd"] = "/dev/sdd1 2048 4982527 4980480 fd\n";  // the type ends the line
    a.files[dir + "sde"] = "/dev/sde1\n";
    a.files[dir + "md9"] = "/dev/md9p1 63 530144 530082 83 Linux\n";  // digit-ended disk name
    sb_.emplace(a, PatchOf(m));

    struct Query {
        int n;
        const char *disk;
        long long sectors;
        unsigned long long start;
        unsigned int type;
    };
    const std::vector<Query> queries = {
        {1, "sdb", 4980480, 2048, 0xfd},
        {1, "/dev/sdb", 4980480, 2048, 0xfd},
        {2, "sdb", 4194304, 4982528, 0x82},
        {3, "sdb", -1, 0, 0},  // no such partition
        {0, "sdb", -1, 0, 0},
        {1, "sdc", -1, 0, 0},
        {1, "sdd", -1, 0, 0},
        {1, "sde", -1, 0, 0},
        {1, "sdz", -1, 0, 0},  // no such disk
        {1, "md9", 530082, 63, 0x83},
        {1, nullptr, -1, 0, 0},
    };
    const std::string out = "/tmp/partition-results";
    // The function runs inside the sandbox and hands back only an int, so each query's results go
    // through a file there.
    ASSERT_EQ(sb_->runFunction([&] {
        std::ofstream results(out);
        for (const Query &q : queries) {
            unsigned long long start = 0;
            unsigned int type = 0;
            const long long sectors = RCPartitionConfigs(q.n, q.disk, &start, &type);
            // Start and type are written as 0 whenever sectors is negative, so failed queries do
            // not depend on what was left in them.
            results << sectors << ' ' << (sectors < 0 ? 0 : start) << ' ' << (sectors < 0 ? 0 : type) << '\n';
        }
        return results.good() ? 0 : 1;
    }),
              0);
    std::istringstream results(sb_->readFile(out));
    for (const Query &q : queries) {
        long long sectors = 0;
        unsigned long long start = 0;
        unsigned int type = 0;
        ASSERT_TRUE(results >> sectors >> start >> type);
        const std::string what = std::to_string(q.n) + " of " + (q.disk ? q.disk : "(null)");
        EXPECT_EQ(sectors, q.sectors) << what;
        EXPECT_EQ(start, q.start) << what;
        EXPECT_EQ(type, q.type) << what;
    }
}

// ---- the data volumes ------------------------------------------------------

struct VolumeCase {
    const char *name;
    std::vector<Volume> volumes;
    std::int64_t package;
    int build;
    int expected;
    std::string userMessage;         // "" when none is written
    std::vector<std::string> lines;  // messages that must have been logged
};

void PrintTo(const VolumeCase &c, std::ostream *os) { *os << c.name; }

class DataVolumes : public Space, public ::testing::WithParamInterface<VolumeCase> {};

// 0 when an internal, writable volume has more than twice the package size free, 16 with a
// capacity message when none has; with no such volume the check passes, and from build 7278 the
// rule is skipped.
TEST_P(DataVolumes, NeedMoreThanTwiceThePackageSize)
{
    const VolumeCase &c = GetParam();
    Machine m;
    m.volumes = c.volumes;
    m.build = c.build;
    m.patch.package = c.package;
    EXPECT_EQ(Check(m), c.expected) << AllMessages(*sb_);
    // The message file holds one line, extramsg="..." with the user message inside.
    EXPECT_EQ(UserMessage(), c.userMessage.empty() ? "" : "extramsg=\"" + c.userMessage + "\"\n");
    for (const std::string &line : c.lines) EXPECT_TRUE(Logged(*sb_, line)) << line << "\n" << AllMessages(*sb_);
}

// The figure is 2 * package / 1024 in whole numbers plus 1: 2000000 / 1024 = 1953, so 1954.00 MB.
const std::string kMessage1954 =
    "Insufficient capacity for update. Please make sure the volume has at least 1954.00 MB available.";

// In ExactlyTwiceThePackageSizeIsNotEnough an empty 8192 KiB volume has exactly 2 * 4096 KiB free,
// which is refused, and the message asks for 8192 / 1024 + 1 = 9.00 MB.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataVolumes,
    ::testing::Values(
        VolumeCase{"NoVolumeAtAll", {}, 1000000, 7200, 0, "", {"CheckPackageSize, err=0"}},
        VolumeCase{"OnlyAUsbShare",
                   {VolumeAt("/volumeUSB1/usbshare", 1024)},
                   1000000,
                   7200,
                   0,
                   "",
                   {"CheckPackageSize, err=0"}},
        // Read-only volumes are not looked at.
        VolumeCase{"OnlyAReadOnlyVolume", {VolumeAt("/volume2", 1024, true)}, 1000000, 7200, 0, "", {}},
        VolumeCase{"InternalVolumeTooSmall",
                   {VolumeAt("/volume1", 1024)},
                   1000000,
                   7200,
                   16,
                   kMessage1954,
                   {"[CheckPackageSize] Find [1] internal volume, external volume count= [0]",
                    "CheckPackageSize, err=-1"}},
        VolumeCase{"UsbShareDoesNotExcuseAFullInternalVolume",
                   {VolumeAt("/volumeUSB1/usbshare", 1024), VolumeAt("/volume1", 1024)},
                   1000000,
                   7200,
                   16,
                   kMessage1954,
                   {"[CheckPackageSize] Find [2] internal volume, external volume count= [1]"}},
        // An empty volume (the patch lies elsewhere) has all its size free.
        VolumeCase{"ExactlyTwiceThePackageSizeIsNotEnough",
                   {VolumeAt("/volume2", 8192)},
                   4096,
                   7200,
                   16,
                   "Insufficient capacity for update. Please make sure the volume has at least 9.00 MB available.",
                   {}},
        VolumeCase{"SecondInternalVolumeHasRoom",
                   {VolumeAt("/volume1", 1024), VolumeAt("/volume2", 16384)},
                   4096,
                   7200,
                   0,
                   "",
                   {"CheckPackageSize, err=0"}},
        VolumeCase{"InstalledBuild7277StillChecked", {VolumeAt("/volume1", 1024)}, 1000000, 7277, 16, kMessage1954, {}},
        VolumeCase{"InstalledBuild7278SkipsTheRule", {VolumeAt("/volume1", 1024)}, 1000000, 7278, 0, "", {}}),
    CaseName());

// The absence of any "err=" line shows that the volumes were skipped, not merely found roomy.
TEST_F(Space, Build7278NeverLooksAtTheVolumes)
{
    Machine m;
    m.build = 7278;
    m.volumes = {VolumeAt("/volume1", 1024)};
    m.patch.package = 1000000;
    EXPECT_EQ(Check(m), 0);
    for (const std::string &line : Messages(*sb_)) EXPECT_EQ(line.find("CheckPackageSize, err="), std::string::npos);
}

// One KiB decides: a volume whose free space is exactly twice the package
// size has no room, one with a KiB more has. An ext2 volume with 1 KiB
// blocks lets a one-block file move the free space by exactly that KiB.
TEST_F(Space, OneKiBMoreThanTwiceThePackageSizeIsRoom)
{
    Machine m;
    m.volumes.clear();
    Appliance a = Build(m);
    Partition disk;
    // A 2048 KiB device holding the only volume, mounted inside the sandbox as ext2.
    disk.sizeKiB = 2048;
    a.devices["/dev/vg1/volume_1"] = disk;
    sb_.emplace(a, PatchOf(m));
    const std::string out = "/tmp/room-results";
    ASSERT_EQ(sb_->runFunction([&] {
        mkdir("/volume1", 0755);
        if (mount("/dev/vg1/volume_1", "/volume1", "ext2", 0, nullptr) != 0) return 1;
        struct statfs st {};
        // Without 1 KiB blocks a one-block file would not move free space by exactly one KiB, so
        // the run stops with 2.
        if (statfs("/volume1", &st) != 0 || st.f_bsize != 1024) return 2;
        const auto availKiB = [] { return static_cast<std::int64_t>(FSGetFsAvailSize("/volume1") / 1024); };
        const auto addBlock = [](const char *name) {
            std::ofstream(std::string("/volume1/") + name) << std::string(1024, 'b');
        };
        // Making free space odd lets package = (before - 1) / 2 leave exactly one KiB over: with
        // 1901 KiB free, package is 950, and after the fill 1900 = 2 * 950 is no longer enough.
        if (availKiB() % 2 == 0) addBlock("even");
        const std::int64_t before = availKiB();
        const std::int64_t package = (before - 1) / 2;
        const int roomBefore = UPDTCheckDataVolumeRoom(package, "test");
        addBlock("fill");
        const std::int64_t after = availKiB();
        const int roomAfter = UPDTCheckDataVolumeRoom(package, "test");
        std::ofstream(out) << package << ' ' << before << ' ' << roomBefore << ' ' << after << ' ' << roomAfter;
        // Unmounting keeps the sandbox device free; a failure shows as 3.
        return umount("/volume1") == 0 ? 0 : 3;
    }),
              0);
    std::istringstream results(sb_->readFile(out));
    std::int64_t package = 0, before = 0, after = 0;
    int roomBefore = -2, roomAfter = -2;
    ASSERT_TRUE(results >> package >> before >> roomBefore >> after >> roomAfter);
    EXPECT_EQ(before, 2 * package + 1);
    EXPECT_EQ(roomBefore, UPDT_VOLUME_ROOM_OK);
    ASSERT_EQ(after, 2 * package);
    EXPECT_EQ(roomAfter, UPDT_VOLUME_ROOM_NONE);
}

// ---- the whole analysis ----------------------------------------------------

struct AnalysisCase {
    const char *name;
    Machine machine;
    int expected;
    std::string userMessage;         // "" when none is written
    std::vector<std::string> lines;  // messages that must have been logged
};

void PrintTo(const AnalysisCase &c, std::ostream *os) { *os << c.name; }

class Analysis : public Space, public ::testing::WithParamInterface<AnalysisCase> {};

TEST_P(Analysis, DecidesInOrder)
{
    const AnalysisCase &c = GetParam();
    // Expected codes: 0 fits, 5 no mountable disk system, 6 invalid running record, 7 unreadable
    // patch record, 10 patch not newer, 12 other model, 16 no room, 20 running build too old.
    EXPECT_EQ(Check(c.machine), c.expected) << AllMessages(*sb_);
    EXPECT_EQ(UserMessage(), c.userMessage.empty() ? "" : "extramsg=\"" + c.userMessage + "\"\n");
    for (const std::string &line : c.lines) EXPECT_TRUE(Logged(*sb_, line)) << line << "\n" << AllMessages(*sb_);
}

Machine With(std::function<void(Machine &)> change)
{
    // Starts from the default machine, which passes every check, so each case changes only what it
    // tests.
    Machine m;
    change(m);
    return m;
}

const std::string kSystemMessage =
    "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory default.";

INSTANTIATE_TEST_SUITE_P(
    Cases, Analysis,
    ::testing::Values(AnalysisCase{"EverythingFits", Machine{}, 0, "", {}},
                      AnalysisCase{"NoPatchVersion", With([](Machine &m) { m.patchVersion = false; }), 7, "", {}},
                      // The system partition is measured before the model is compared.
                      AnalysisCase{"SystemPartitionTooSmall",
                                   With([](Machine &m) {
                                       // 16384 KiB is less than 8192 + 10240 = 18432, so the check
                                       // returns 16 with the system message although the model
                                       // differs too, which would give 12.
                                       m.md0KiB = 16384;
                                       m.patch.extract = 8192;
                                       m.patch.unique = "other";
                                   }),
                                   16,
                                   kSystemMessage,
                                   {"System Partition is not sufficient. (16384 < 18432)"}},
                      AnalysisCase{"RunningSystemRecordInvalid", With([](Machine &m) { m.build = 0; }), 6, "", {}},
                      // Impossible sizes from a patch are a failed read of the patch record,
                      // before any arithmetic is done with them.
                      AnalysisCase{"NegativePackageSize",
                                   With([](Machine &m) {
                                       // A negative package size counts as a failed read of the
                                       // patch record, result 7, even with a full volume that
                                       // would otherwise give 16.
                                       m.patch.package = -1;
                                       m.volumes = {VolumeAt("/volume1", 1024)};
                                   }),
                                   7,
                                   "",
                                   {"Fail to get package size"}},
                      AnalysisCase{"SmallestPackageSize",
                                   With([](Machine &m) {
                                       // The most negative 64-bit value, whose doubling would
                                       // overflow, is refused the same way.
                                       m.patch.package = std::numeric_limits<std::int64_t>::min();
                                       m.volumes = {VolumeAt("/volume1", 1024)};
                                   }),
                                   7,
                                   "",
                                   {"Fail to get package size"}},
                      AnalysisCase{"PatchBuildOlder", With([](Machine &m) { m.patch.build = 7100; }), 10, "", {}},
                      AnalysisCase{"PatchOfTheSameBuild", With([](Machine &m) { m.patch.build = 7200; }), 10, "", {}},
                      AnalysisCase{"InstalledBuildTooOld",
                                   With([](Machine &m) { m.build = 5564; }),
                                   20,
                                   "Please upgrade to HXR 5.2-5565 first.",
                                   {}},
                      AnalysisCase{"ModelDiffersOnlyInCase",
                                   With([](Machine &m) { m.patch.unique = "KAVO_x86_64_HXR1200"; }),
                                   12,
                                   "",
                                   {"Org Unique = [kavo_x86_64_hxr1200], New Unique=[KAVO_x86_64_HXR1200]"}},
                      // The model is compared before the volumes are looked at.
                      AnalysisCase{"OtherModelWithFullVolume",
                                   With([](Machine &m) {
                                       // A model mismatch is reported as 12 although this volume
                                       // could not hold twice the package.
                                       m.patch.unique = "kavo_x86_64_hxr2400";
                                       m.volumes = {VolumeAt("/volume1", 1024)};
                                       m.patch.package = 1000000;
                                   }),
                                   12,
                                   "",
                                   {}},
                      // 2 * 1000001 / 1024 = 1953 in whole numbers: still 1954.00.
                      AnalysisCase{"MessageFigureDividesAsIntegers",
                                   With([](Machine &m) {
                                       // 2 * 1000001 = 2000002, divided by 1024 in whole numbers
                                       // is 1953, and plus 1 gives 1954.00, the same figure as for
                                       // 1000000.
                                       m.volumes = {VolumeAt("/volume1", 1024)};
                                       m.patch.package = 1000001;
                                   }),
                                   16,
                                   kMessage1954,
                                   {}}),
    CaseName());

// ---- a network installation ------------------------------------------------

struct NetInstallCase {
    const char *name;
    std::optional<sandbox::FileTree> installed;  // nullopt: the system partition holds no file system
    int expected;
    std::vector<std::string> lines;
};

void PrintTo(const NetInstallCase &c, std::ostream *os) { *os << c.name; }

class NetInstall : public Space, public ::testing::WithParamInterface<NetInstallCase> {};

// Paths are relative to the root of the disks' system partition.
sandbox::FileTree InstalledSystem(int build, const std::string &unique = kUnique)
{
    return {{"etc.defaults/VERSION", SystemVersion(build)}, {"etc.defaults/kavoinfo.conf", SystemInfo(unique)}};
}

// With a network installation the check also mounts the disks' system partition at /tmpRoot and
// compares the build found there: a blank disk, an older or the same build passes, a newer one
// gives 10, and one that cannot be mounted gives 5.
TEST_P(NetInstall, AlsoAsksTheSystemOnTheDisks)
{
    const NetInstallCase &c = GetParam();
    Machine m;
    m.installed = c.installed;
    m.md0KiB = 16 * 1024;  // the array stays this size when a system partition is given
    EXPECT_EQ(Check(m, 1), c.expected) << AllMessages(*sb_);
    for (const std::string &line : c.lines) EXPECT_TRUE(Logged(*sb_, line)) << line << "\n" << AllMessages(*sb_);
    // /tmpRoot must be unmounted again after every case, including the one that fails to mount.
    EXPECT_FALSE(boot_probe::IsMounted(*sb_, "/tmpRoot"));
}

INSTANTIATE_TEST_SUITE_P(Cases, NetInstall,
                         ::testing::Values(NetInstallCase{"BlankDisk", sandbox::FileTree{}, 0, {}},
                                           NetInstallCase{"OlderSystemOnTheDisks", InstalledSystem(42000), 0, {}},
                                           NetInstallCase{"SameBuildOnTheDisks", InstalledSystem(kPatchBuild), 0, {}},
                                           NetInstallCase{"NewerSystemOnTheDisks",
                                                          InstalledSystem(kPatchBuild + 1),
                                                          10,
                                                          {"orgBuildNumber = 43201, newBuildNumber=43200"}},
                                           NetInstallCase{"UnformattedSystemPartition",
                                                          std::nullopt,
                                                          5,
                                                          {"fail to mount root partition at /tmpRoot"}}),
                         CaseName());

// ---- what another user left at the message file ----------------------------

struct PlantedMessageCase {
    const char *name;
    Planted kind;
    const char *arg;
    bool blWritten;  // the message is set in the file at the path
};

void PrintTo(const PlantedMessageCase &c, std::ostream *os) { *os << c.name; }

class PlantedMessage : public Space, public ::testing::WithParamInterface<PlantedMessageCase> {};

// The message goes only into a regular file of one name at the path (or a new
// one); anything else is refused and logged, and the check's result stands.
TEST_P(PlantedMessage, IsNeverWrittenOrReadThrough)
{
    const PlantedMessageCase &c = GetParam();
    Machine m;
    // 16384 KiB against 8192 + 10240 = 18432 makes the check fail with 16 and try to write the
    // system message.
    m.md0KiB = 16384;
    m.patch.extract = 8192;
    Sandbox &sb = Make(m);
    // A file of the test that a write through a link would change, and whose content is checked
    // afterwards.
    sb.writeFile("/srv/owned.txt", sandbox::File("precious\n"));
    ASSERT_EQ(sb.plantAs(c.kind, "/tmp/update.message", c.arg), 0);
    struct stat before;
    // The inode before the run shows whether the planted object was replaced.
    ASSERT_EQ(lstat(sb.hostPath("/tmp/update.message").c_str(), &before), 0);

    const std::string dir = sb.patchDir();
    const int result = sb.runFunction(
        [&] {
            UPDT_RUN run;
            UPDT_OPTIONS opts;
            UPDTRunInit(&run, &opts);
            std::snprintf(run.szPatchDir, sizeof(run.szPatchDir), "%s", dir.c_str());
            const UPDTRunScope settings(&run);
            UPDT_PATCH_INFO info{};
            return CheckPackageSize(0, &info);
        },
        dir);
    // Refusing the message file never changes the check's own result.
    EXPECT_EQ(result, 16);
    EXPECT_EQ(sb.readFile("/srv/owned.txt"), "precious\n");
    EXPECT_FALSE(sb.exists("/srv/made-through-a-link"));
    bool blRefused = false;
    for (const std::string &message : Messages(sb)) {
        // A refusal is recognised by the start of its log message.
        blRefused |= message.starts_with("Failed to VLIBCFileSetKeyValue[0x0900");
    }
    EXPECT_EQ(blRefused, !c.blWritten) << AllMessages(sb);
    struct stat after;
    ASSERT_EQ(lstat(sb.hostPath("/tmp/update.message").c_str(), &after), 0);
    if (c.blWritten) {
        EXPECT_EQ(sb.readFile("/tmp/update.message"), "extramsg=\"" + kSystemMessage + "\"\n");
    } else {
        // The same inode shows the planted object was neither replaced nor removed and made again.
        EXPECT_EQ(after.st_ino, before.st_ino) << "what was planted is left as it was";
    }
}

// Only an existing regular file is written; a link to a file, a dangling link, a fifo and a
// directory are each refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedMessage,
    ::testing::Values(PlantedMessageCase{"LinkToAFileOfTheTest", Planted::Link, "/srv/owned.txt", false},
                      PlantedMessageCase{"DanglingLink", Planted::Link, "/srv/made-through-a-link", false},
                      PlantedMessageCase{"Fifo", Planted::Fifo, "", false},
                      PlantedMessageCase{"Directory", Planted::Directory, "", false},
                      PlantedMessageCase{"FileOfAnotherUser", Planted::File, "extramsg=\"old\"\n", true}),
    CaseName());

}  // namespace
