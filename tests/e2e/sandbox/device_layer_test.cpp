// The test-only device layer and the serial ports of the simulated appliance:
// flash partitions read and written by the machine's own programs (dd, the
// checksum tool) land in the board's flash file within their windows, failures
// and short reads happen where the board says, every request is logged, and
// nothing answers without the layer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "sandbox.h"

namespace {

using sandbox::Appliance;
using sandbox::Board;
using sandbox::DeviceRequest;
using sandbox::Sandbox;

// Three partitions of 8 KiB in a 32 KiB flash, in a different order on the
// flash than in the table.
Appliance WithFlash()
{
    Appliance a;
    Board board;
    board.flashSize = 32768;
    board.eraseSize = 4096;
    board.partitions = {{"first", 8192, 8192, 0}, {"second", 0, 8192, 0}, {"third part", 16384, 8192, 0}};
    for (int i = 0; i < 32768; ++i) board.flash += static_cast<char>(i * 7 % 251);
    a.board = board;
    return a;
}

std::vector<DeviceRequest> RequestsOf(const Sandbox &box, const std::string &device, const std::string &request)
{
    std::vector<DeviceRequest> found;
    for (const DeviceRequest &r : box.deviceRequests()) {
        if (r.device == device && r.request == request) found.push_back(r);
    }
    return found;
}

TEST(DeviceLayer, DdReadsAndWritesOnlyThePartitionsWindow)
{
    Sandbox box(WithFlash());
    const std::string before = box.flash();
    box.writeFile("/tmp/image", std::string(5000, 'I'));

    const auto copy = box.runCommand({"/bin/dd", "if=/tmp/image", "of=/dev/mtd0", "bs=16384"});
    EXPECT_EQ(copy.exitStatus, 0) << copy.err;
    std::string expected = before;
    expected.replace(8192, 5000, std::string(5000, 'I'));
    EXPECT_EQ(box.flash(), expected);

    // Reading stops at the partition's end.
    const auto read = box.runCommand({"/bin/dd", "if=/dev/mtd2", "of=/tmp/third", "bs=3000"});
    EXPECT_EQ(read.exitStatus, 0) << read.err;
    EXPECT_EQ(box.readFile("/tmp/third"), before.substr(16384, 8192));

    // Writing past the end writes what fits and fails.
    box.writeFile("/tmp/big", std::string(10000, 'B'));
    const auto overflow = box.runCommand({"/bin/dd", "if=/tmp/big", "of=/dev/mtd1", "bs=16384"});
    EXPECT_NE(overflow.exitStatus, 0);
    EXPECT_NE(overflow.err.find("No space left on device"), std::string::npos) << overflow.err;
    expected.replace(0, 8192, std::string(8192, 'B'));
    EXPECT_EQ(box.flash(), expected);

    const auto writes = RequestsOf(box, "/dev/mtd1", "write");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].result, 8192);
    EXPECT_EQ(writes[1].result, -1);
    EXPECT_EQ(writes[1].error, ENOSPC);
}

TEST(DeviceLayer, ChecksumToolReadsThePartitionThroughItsStream)
{
    Sandbox box(WithFlash());
    box.writeFile("/tmp/copy", box.flash().substr(16384, 8192));
    // The machine's own checksum tool opens files as streams.
    const auto device = box.runCommand({"/usr/bin/cksum.gnu", "/dev/mtd2"});
    const auto file = box.runCommand({"/usr/bin/cksum.gnu", "/tmp/copy"});
    ASSERT_EQ(device.exitStatus, 0) << device.err;
    EXPECT_EQ(device.out.substr(0, device.out.find(" /")), file.out.substr(0, file.out.find(" /")));
    EXPECT_NE(device.out.find(" 8192 "), std::string::npos) << device.out;
}

TEST(DeviceLayer, FailuresAndShortReadsHappenWhereTheBoardSays)
{
    Appliance a = WithFlash();
    a.board->failures = {{"/dev/mtd0", "write", 4096, EIO},
                         {"/dev/mtd1", "open", 0, EBUSY},
                         {"/dev/mtd2", "write", 0, ENOSPC, 1}};
    a.board->maxRead = 1000;
    Sandbox box(a);
    const std::string before = box.flash();
    box.writeFile("/tmp/image", std::string(8192, 'W'));

    const auto write = box.runCommand({"/bin/dd", "if=/tmp/image", "of=/dev/mtd0", "bs=2048"});
    EXPECT_NE(write.exitStatus, 0);
    EXPECT_NE(write.err.find("Input/output error"), std::string::npos) << write.err;
    std::string expected = before;
    expected.replace(8192, 4096, std::string(4096, 'W'));
    EXPECT_EQ(box.flash(), expected);

    const auto busy = box.runCommand({"/bin/dd", "if=/dev/mtd1", "of=/tmp/x"});
    EXPECT_NE(busy.exitStatus, 0);
    EXPECT_NE(busy.err.find("Device or resource busy"), std::string::npos) << busy.err;

    // Short reads still deliver the whole partition to a reader that goes on.
    const auto read = box.runCommand({"/bin/dd", "if=/dev/mtd2", "of=/tmp/third", "bs=4096"});
    EXPECT_EQ(read.exitStatus, 0) << read.err;
    EXPECT_EQ(box.readFile("/tmp/third"), before.substr(16384, 8192));
    for (const DeviceRequest &r : RequestsOf(box, "/dev/mtd2", "read")) EXPECT_LE(r.result, 1000);

    // A failure that happens once: the next write goes through.
    EXPECT_NE(box.runCommand({"/bin/dd", "if=/tmp/image", "of=/dev/mtd2"}).exitStatus, 0);
    EXPECT_EQ(box.runCommand({"/bin/dd", "if=/tmp/image", "of=/dev/mtd2"}).exitStatus, 0);
    EXPECT_EQ(box.flash().substr(16384, 8192), std::string(8192, 'W'));
}

TEST(DeviceLayer, WithoutTheLayerTheDevicesHaveNoDriver)
{
    Sandbox box(WithFlash());
    // A function run inside is not a program started there: nothing is preloaded.
    EXPECT_EQ(box.runFunction([] {
        const int fd = open("/dev/mtd0", O_RDONLY);
        return fd < 0 && errno == ENXIO ? 0 : 1;
    }),
              0);
    EXPECT_TRUE(box.deviceRequests().empty());
}

TEST(SerialPorts, WhatProgramsWriteReachesTheTestAndTheLineIsShared)
{
    Appliance a;
    a.serialPorts = {"/dev/ttyS1", "/dev/ttyACM0"};
    Sandbox box(a);
    const auto r = box.runCommand({"/bin/sh", "-c",
                                   "stty -F /dev/ttyS1 9600 && printf 'LA1' > /dev/ttyS1 && "
                                   "printf 7 > /dev/ttyACM0"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(box.serialRead("/dev/ttyS1", 3), "LA1");
    EXPECT_EQ(box.serialRead("/dev/ttyACM0", 1), "7");
    termios line{};
    ASSERT_EQ(tcgetattr(box.serialLine("/dev/ttyS1"), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), B9600);
}

}  // namespace
