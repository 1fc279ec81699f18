// Block devices and volumes of the simulated appliance.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

#include "sandbox.h"

namespace {

using sandbox::Appliance;
using sandbox::File;
using sandbox::Partition;
using sandbox::Sandbox;

// Both boot partitions are filled from plain strings, File::executable and nested paths. The tests
// below expect plain strings to come back with mode 0644 and executables with 0755, and expect the
// nested paths to create their directories. Only boot2 is given a size, 4096 KiB.
Appliance WithBootPartitions()
{
    Appliance a;
    Partition boot1;
    boot1.files["EFI/boot/KavoBootLoader.conf"] = "timeout=3\n";
    boot1.files["bzImage"] = std::string(5000, 'b');
    boot1.files["EFI/boot/bootx64.efi"] = File::executable("efi");
    a.boot1 = boot1;
    Partition boot2;
    boot2.sizeKiB = 4096;
    boot2.files["zImage"] = "kernel";
    boot2.files["scripts/run.sh"] = File::executable("#!/bin/sh\n");
    a.boot2 = boot2;
    return a;
}

// Inside the sandbox: mount the device at dir, or report why not (errno).
int MountAt(const char *device, const char *dir)
{
    // The mkdir result is not checked, so a directory left by an earlier call in the same sandbox
    // does not count as a failure; only the mount's outcome is reported.
    mkdir(dir, 0777);
    // errno is read right after mount fails, before anything else can overwrite it. The type is
    // fixed to ext2, so a partition holding no ext2 image, as in the raw-partition test, returns
    // nonzero.
    return mount(device, dir, "ext2", MS_SILENT, nullptr) == 0 ? 0 : errno;
}

TEST(SandboxDevices, PartitionsAreMountableAndChangesAreReadBack)
{
    Sandbox box(WithBootPartitions());
    // Each step inside returns its own code, from 1 to 4, so a failing value shows which step
    // stopped the run; 0 means every step passed, including the unmount.
    ASSERT_EQ(box.runFunction([] {
        if (MountAt("/dev/kavoboot2", "/tmp/bootmnt") != 0) return 1;
        std::string kernel;
        // getline drops the line break, so the comparison works whether or not the stored file
        // ends in one; here it ends without one.
        std::getline(std::ifstream("/tmp/bootmnt/zImage"), kernel);
        if (kernel != "kernel") return 2;
        std::ofstream("/tmp/bootmnt/rd.gz") << "ramdisk";
        if (unlink("/tmp/bootmnt/scripts/run.sh") != 0) return 3;
        return umount("/tmp/bootmnt") == 0 ? 0 : 4;
    }),
              0);
    // The device is read from outside once the program has finished. Keys are paths relative to
    // the partition root and include directories: "scripts" stays listed after its only file is
    // deleted. No lost+found entry is listed.
    const auto files = box.partitionFiles("/dev/kavoboot2");
    ASSERT_TRUE(files.count("rd.gz"));
    EXPECT_EQ(files.at("rd.gz").contents, "ramdisk");
    EXPECT_EQ(files.at("zImage").contents, "kernel");
    EXPECT_EQ(files.count("scripts/run.sh"), 0u);
    EXPECT_EQ(files.at("scripts").kind, File::Kind::Directory);
    EXPECT_EQ(files.count("lost+found"), 0u);

    EXPECT_EQ(box.partitionFile("/dev/kavoboot1", "bzImage"), std::string(5000, 'b'));
    EXPECT_EQ(box.partitionFile("/dev/kavoboot1", "EFI/boot/KavoBootLoader.conf"), "timeout=3\n");
    // A path that is not on the partition gives nullopt rather than an exception.
    EXPECT_EQ(box.partitionFile("/dev/kavoboot1", "missing"), std::nullopt);
    const auto factory = box.partitionFiles("/dev/kavoboot1");
    EXPECT_EQ(factory.at("EFI/boot/bootx64.efi").mode, 0755u);
    EXPECT_EQ(factory.at("bzImage").mode, 0644u);
}

TEST(SandboxDevices, DeviceNodesAreBlockDevicesOfTheGivenSize)
{
    Appliance a = WithBootPartitions();
    Partition system;
    system.sizeKiB = 20480;
    a.systemPartition = system;
    a.systemDevice = "/dev/sda1";
    Sandbox box(a);
    // Device numbers are taken outside before the program starts, and the lambda captures them by
    // value, so st_rdev inside must equal them.
    const dev_t boot2 = box.deviceNumber("/dev/kavoboot2");
    const dev_t sda1 = box.deviceNumber("/dev/sda1");
    EXPECT_NE(boot2, sda1);
    const int rc = box.runFunction([boot2, sda1] {
        struct stat st {};
        if (stat("/dev/kavoboot2", &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != boot2) return 1;
        if (stat("/dev/sda1", &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != sda1) return 2;
        // No md0 was described, so no node exists; deviceNumber rejects the same name with
        // invalid_argument below.
        if (access("/dev/md0", F_OK) == 0) return 3;
        const int fd = open("/dev/sda1", O_RDONLY);
        uint64_t bytes = 0;
        // BLKGETSIZE64 reports the size in bytes: 20480 KiB times 1024 is 20971520.
        if (fd < 0 || ioctl(fd, BLKGETSIZE64, &bytes) != 0) return 4;
        close(fd);
        if (bytes != 20480ull * 1024) return 5;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_THROW(box.deviceNumber("/dev/md0"), std::invalid_argument);
}

TEST(SandboxDevices, RawPartitionHoldsNoFileSystem)
{
    Appliance a;
    Partition garbage;
    // The partition holds 4096 copies of one byte and no file system, so the ext2 mount must fail
    // and partitionFiles must throw. The raw bytes still read back from the start of the device.
    garbage.raw = std::string(4096, '\x5a');
    garbage.sizeKiB = 1024;
    a.boot2 = garbage;
    Sandbox box(a);
    EXPECT_NE(box.runFunction([] { return MountAt("/dev/kavoboot2", "/tmp/bootmnt"); }), 0);
    EXPECT_EQ(box.runFunction([] {
        char head[4] = {};
        const int fd = open("/dev/kavoboot2", O_RDONLY);
        // read must return exactly 4 bytes; only the first byte's value is compared.
        return fd >= 0 && read(fd, head, sizeof head) == 4 && head[0] == '\x5a' ? 0 : 1;
    }),
              0);
    EXPECT_THROW(box.partitionFiles("/dev/kavoboot2"), std::system_error);
}

TEST(SandboxDevices, PartitionStillMountedInsideCanBeRead)
{
    // A program that ends with the partition mounted leaves it mounted; the
    // files are still readable, and the teardown still frees everything.
    Sandbox box(WithBootPartitions());
    // Nothing unmounts here, so the partition is still mounted when the function returns.
    ASSERT_EQ(box.runFunction([] {
        if (MountAt("/dev/kavoboot2", "/tmp/bootmnt") != 0) return 1;
        std::ofstream("/tmp/bootmnt/left") << "behind";
        return 0;
    }),
              0);
    EXPECT_EQ(box.partitionFile("/dev/kavoboot2", "left"), "behind");
    // A later command in the same sandbox still finds the mount in /proc/mounts. The spaces around
    // the mount point and the type keep the grep from matching a longer path.
    EXPECT_EQ(box.runCommand({"/bin/sh", "-c", "grep -q ' /tmp/bootmnt ext2 ' /proc/mounts"}).exitStatus, 0);
}

TEST(SandboxDevices, VolumeIsSizeLimitedAndListedInTheMountTable)
{
    Appliance a;
    sandbox::Volume v;
    v.mountPoint = "/volume1";
    v.sizeKiB = 1024;
    v.files["@autoupdate/VERSION"] = "buildnumber=\"1\"\n";
    a.volumes.push_back(v);
    sandbox::Volume ro;
    ro.mountPoint = "/volumeUSB1/usbshare";
    ro.readOnly = true;
    // The source sets the device column of the mount table. The first volume has none and is
    // listed as /dev/vg1/volume_1.
    ro.source = "/dev/sdq1";
    ro.files["data"] = "kept";
    a.volumes.push_back(ro);
    sandbox::Patch patch;
    patch.dir = "/tmp/patch";
    // The patch has no updater copy and is passed as the constructor's second argument.
    patch.withUpdater = false;
    Sandbox box(a, patch);

    EXPECT_EQ(box.readFile("/volume1/@autoupdate/VERSION"), "buildnumber=\"1\"\n");
    const int rc = box.runFunction([] {
        const int fd = open("/volume1/big", O_WRONLY | O_CREAT, 0644);
        if (fd < 0) return 1;
        const std::string block(64 * 1024, 'x');
        // 64 writes of 64 KiB make 4 MiB, four times the 1024 KiB volume. The run passes only when
        // a write fails with ENOSPC; any other error gives 2.
        for (int i = 0; i < 64; ++i) {
            if (write(fd, block.data(), block.size()) < 0) return errno == ENOSPC ? 0 : 2;
        }
        return 3;  // 4 MiB fitted into a 1 MiB volume
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(box.runFunction([] {
        const int fd = open("/volumeUSB1/usbshare/new", O_WRONLY | O_CREAT, 0644);
        // The volume marked readOnly must refuse to create a file, with EROFS and no descriptor.
        return fd < 0 && errno == EROFS ? 0 : 1;
    }),
              0);
    EXPECT_EQ(box.readFile("/volumeUSB1/usbshare/data"), "kept");

    const auto mounts = box.runCommand({"/bin/cat", "/proc/mounts"}).out;
    EXPECT_NE(mounts.find("/dev/vg1/volume_1 /volume1 tmpfs rw,"), std::string::npos) << mounts;
    EXPECT_NE(mounts.find("/dev/sdq1 /volumeUSB1/usbshare tmpfs ro,"), std::string::npos) << mounts;
    // With -k, df prints the size in KiB, padded with leading spaces, so a line ending " 1024"
    // matches sizeKiB.
    const auto df = box.runCommand({"/bin/df", "-k", "--output=size", "/volume1"}).out;
    EXPECT_NE(df.find(" 1024\n"), std::string::npos) << df;
}

}  // namespace
