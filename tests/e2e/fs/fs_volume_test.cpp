// The file-system queries on the appliance's own volume mounts: tmpfs volumes
// mounted read-write and read-only at "/volume..." in the sandbox, seen
// through the sandbox's "/proc/mounts".
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "kavo/fs.h"
#include "sandbox.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"

namespace {

// The path inside the sandbox where the function writes its result; readFile then reads it from
// the host side.
constexpr const char *kOut = "/tmp/fs-result";

class Volumes : public ::testing::Test {
protected:
    // Three volumes: /volume1 read-write, plus /volume2 and /volumeUSB1, both read-only and 1024
    // KiB each, on different source devices.
    static sandbox::Appliance Appliance()
    {
        sandbox::Appliance a;
        sandbox::Volume v1;  // /volume1, read-write
        sandbox::Volume v2;
        v2.mountPoint = "/volume2";
        v2.readOnly = true;
        v2.source = "/dev/vg1/volume_2";
        v2.sizeKiB = 1024;
        sandbox::Volume usb;
        usb.mountPoint = "/volumeUSB1";
        usb.readOnly = true;
        usb.source = "/dev/sdq1";
        usb.sizeKiB = 1024;
        a.volumes = {v1, v2, usb};
        return a;
    }

    // Runs fn inside the sandbox; what it writes to out comes back.
    std::string inside(const std::function<std::string()> &fn)
    {
        // The result travels back through a file, because runFunction returns only an int status.
        const int rc = sb.runFunction([&] {
            std::ofstream(kOut) << fn();
            return 0;
        });
        EXPECT_EQ(rc, 0);
        return sb.readFile(kOut);
    }

    // The patch carries no updater; these tests call the library directly inside the sandbox.
    sandbox::Sandbox sb{Appliance(), [] {
                            sandbox::Patch p;
                            p.withUpdater = false;
                            return p;
                        }()};
};

std::string EnumerateJoined(const FS_PATH_FILTER &filter)
{
    // Each path is followed by a space, so the expected strings end in one; a non-zero return from
    // FSPathEnum yields "failed".
    vlibc::UniqueSzList list(VLIBCSzListAlloc(1024));
    if (FSPathEnum(&filter, list.addr()) != 0) return "failed";
    std::string text;
    for (int i = 0; i < list.get()->nItem; ++i) text += std::string(VLIBCSzListGet(list.get(), i)) + " ";
    return text;
}

TEST_F(Volumes, PrefixVolumeWithModeOneListsOnlyReadWriteVolumes)
{
    // The mode splits /volume1 (read-write) from the two read-only volumes, while mode 0 with the
    // prefix /volumeUSB keeps only the USB volume.
    EXPECT_EQ(inside([] { return EnumerateJoined({"/volume", FS_MOUNT_RW}); }), "/volume1 ");
    EXPECT_EQ(inside([] { return EnumerateJoined({"/volume", FS_MOUNT_RO}); }), "/volume2 /volumeUSB1 ");
    EXPECT_EQ(inside([] { return EnumerateJoined({"/volumeUSB", 0}); }), "/volumeUSB1 ");
}

TEST_F(Volumes, InfoGetAllWithThreeNamesOfWhichTheSecondIsMounted)
{
    const std::string seen = inside([] {
        vlibc::UniqueSzList list(VLIBCSzListAlloc(1024));
        for (const char *name : {"/volume3", "/volume1", "/volume4"}) VLIBCSzListPush(list.addr(), name);
        FS_INFO **rgpInfo = nullptr;
        // Only /volume1 is mounted, so found is 1, and the other two array slots are null and
        // print as "-"; cbTotal >> 20 gives 256, meaning 256 MiB.
        const int found = FSInfoGetAll(list.get(), &rgpInfo);
        if (rgpInfo == nullptr) return std::string("no array");
        std::string text = std::to_string(found);
        for (int i = 0; i < 3; ++i) {
            const FS_INFO *p = rgpInfo[i];
            text += p == nullptr
                        ? " -"
                        : " " + std::string(p->szMountPoint) + "," + p->szDevice + "," + std::to_string(p->nAccess) +
                              "," + std::to_string(p->nFsType) + "," + std::to_string(p->cbTotal >> 20);
            // This is called on every slot, including null ones, and the array itself is released
            // with std::free.
            FSInfoFree(rgpInfo[i]);
        }
        std::free(rgpInfo);
        return text;
    });
    EXPECT_EQ(seen, "1 - /volume1,/dev/vg1/volume_1,1,1,256 -");
}

TEST_F(Volumes, AReadOnlyVolumeHasAccessTwoAndItsFreeSpaceIsKnown)
{
    const std::string seen = inside([] {
        FS_INFO *p = nullptr;
        const int found = FSInfoGet("/volumeUSB1", &p);
        std::string text = std::to_string(found);
        if (p != nullptr) text += " " + std::to_string(p->nAccess) + " " + p->szDevice;
        FSInfoFree(p);
        // Shifting by 10 turns bytes into KiB, and the expected 1024 equals the full 1024 KiB
        // given to /volume2.
        return text + " " + std::to_string(FSGetFsAvailSize("/volume2") >> 10);
    });
    EXPECT_EQ(seen, "1 2 /dev/sdq1 1024");
}

}  // namespace
