// The hardware command channel and the auto power-on schedule, called inside
// the sandbox: command records reach the control device, command bytes the
// controller's serial port (and the CDC-ACM port), the schedule the device in
// universal time, byte for byte.
#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/hw/hw_sandbox.h"
#include "sandbox.h"

namespace {

constexpr const char *kUnit = "hw_command_send.cpp";

using hw_test::CountMessages;
using hw_test::kAutoPowerOn;
using hw_test::kControl;
using hw_test::kHwCommand;
using hw_test::LittleEndian;
using hw_test::Probe;
using hw_test::Requests;

std::string Hex(int code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

// The 144-byte command record: code, data length, 128 bytes of data.
std::string Record(int code, const std::string &data)
{
    std::string record = LittleEndian(code, 8) + LittleEndian(static_cast<int64_t>(data.size()), 8) + data;
    record.resize(144, '\0');
    return record;
}

struct SerialCase {
    int code;
    std::string uart;  // bytes on "/dev/ttyS1"
    std::string acm;   // byte on "/dev/ttyACM0" with "support_acm"
    int pauseMs;
};

// Every command of the table, and codes told by their second byte.
const std::vector<SerialCase> kSerialCases = {
    {0x4002, "4", "", 0},
    {0x4003, "5", "", 0},
    {0x5100, "B", "", 0},
    {0x5101, "@", "", 0},
    {0x5102, "A", "", 0},
    {0x5200, "8", "8", 0},
    {0x5201, ":", ":", 0},
    {0x5202, ";", ";", 0},
    {0x5203, "7", "7", 0},
    {0x5204, "9", "9", 0},
    {0x5205, "LA1", "1", 0},
    {0x5206, "LA2", "2", 0},
    {0x5207, "LA3", "3", 0},
    {0x5301, "3", "", 1200},
    {0x5302, "2", "", 600},
    {0x5400, "1", "", 0},
    {0x5500, "q", "", 0},
    {0x5600, "p", "", 0},
    {0x5700, "s", "", 0},
    {0x5701, "r", "", 0},
    {0x5800, "u", "", 0},
    {0x5801, "t", "", 0},
    {0x0800, "8", "", 0},
    {0x1042, "8", "", 0},
    {0x0900, ";", "", 0},
    {0x1100, ";", "", 0},
    {0x5208, std::string(1, '\0'), "", 0},
    {0x1234, std::string(1, '\0'), "", 0},
};

sandbox::Appliance SerialAppliance(bool acm)
{
    sandbox::Appliance a = hw_test::WithControlDevice();
    a.capabilities["supportuart2"] = "yes";
    if (acm) a.capabilities["support_acm"] = "yes";
    a.serialPorts = {"/dev/ttyS1", "/dev/ttyACM0"};
    return a;
}

TEST(HwCommandSend, EveryCommandGoesToTheControlDeviceAsARecord)
{
    sandbox::Appliance a = hw_test::WithControlDevice();
    a.capabilities["support_acm"] = "yes";
    a.serialPorts = {"/dev/ttyACM0"};
    sandbox::Sandbox box(a);
    for (const SerialCase &c : kSerialCases) {
        SCOPED_TRACE(Hex(c.code));
        const auto before = Requests(box, kControl, "ioctl", kHwCommand).size();
        EXPECT_EQ(Probe(box, {"send", Hex(c.code), "3", "abc"})["result"], "0");
        const auto records = Requests(box, kControl, "ioctl", kHwCommand);
        ASSERT_EQ(records.size(), before + 1);
        EXPECT_EQ(records.back().in, Record(c.code, "abc"));
        // Front-panel codes are copied to the CDC-ACM port on the device path too.
        EXPECT_EQ(box.serialRead("/dev/ttyACM0", c.acm.size(), c.acm.empty() ? 50 : 5000), c.acm);
    }
}

TEST(HwCommandSend, RecordDataIsBoundedAndLengthsChecked)
{
    sandbox::Sandbox box(hw_test::WithControlDevice());
    // More than the record holds: 127 bytes and the zero byte.
    const std::string longData(200, 'x');
    EXPECT_EQ(Probe(box, {"send", "0x5700", "200", longData})["result"], "0");
    // No data at all.
    EXPECT_EQ(Probe(box, {"send", "0x5701", "0"})["result"], "0");
    const auto records = Requests(box, kControl, "ioctl", kHwCommand);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].in, Record(0x5700, longData.substr(0, 127)));
    EXPECT_EQ(records[1].in, Record(0x5701, ""));

    // A negative length sends nothing and succeeds; a length without data fails.
    EXPECT_EQ(Probe(box, {"send", "0x5700", "-1", "x"})["result"], "0");
    EXPECT_EQ(Probe(box, {"send", "0x5700", "4"})["result"], "-1");
    EXPECT_EQ(Requests(box, kControl, "ioctl", kHwCommand).size(), 2u);
}

TEST(HwCommandSend, EveryCommandGoesToTheSerialPortsAsItsBytes)
{
    sandbox::Sandbox box(SerialAppliance(true));
    for (const SerialCase &c : kSerialCases) {
        SCOPED_TRACE(Hex(c.code));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Probe(box, {"send", Hex(c.code), "0"})["result"], "0");
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(box.serialRead("/dev/ttyS1", c.uart.size()), c.uart);
        EXPECT_EQ(box.serialRead("/dev/ttyACM0", c.acm.size(), c.acm.empty() ? 50 : 5000), c.acm);
        EXPECT_GE(elapsed, std::chrono::milliseconds(c.pauseMs));
    }
    // Nothing went to the control device.
    EXPECT_TRUE(Requests(box, kControl, "ioctl", kHwCommand).empty());
}

TEST(HwCommandSend, SerialLineIsConfiguredBeforeTheBytesGo)
{
    sandbox::Sandbox box(SerialAppliance(false));
    const int line = box.serialLine("/dev/ttyS1");
    termios before{};
    ASSERT_EQ(tcgetattr(line, &before), 0);
    // Seven data bits, even parity, two stop bits, flow control, a cooked line.
    cfsetispeed(&before, B38400);
    cfsetospeed(&before, B38400);
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
    before.c_cflag &= ~(CREAD | CLOCAL);
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_iflag |= ICRNL;
    ASSERT_EQ(tcsetattr(line, TCSANOW, &before), 0);

    EXPECT_EQ(Probe(box, {"send", "0x5400", "0"})["result"], "0");
    EXPECT_EQ(box.serialRead("/dev/ttyS1", 1), "1");
    termios after{};
    ASSERT_EQ(tcgetattr(line, &after), 0);
    EXPECT_EQ(cfgetispeed(&after), B9600);
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(after.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(after.c_cflag & HUPCL, static_cast<tcflag_t>(HUPCL));  // other control bits kept
    EXPECT_EQ(after.c_lflag, 0u);
    EXPECT_EQ(after.c_iflag, before.c_iflag);  // input modes left alone
}

TEST(HwCommandSend, PortAndDeviceFailuresAreReported)
{
    // No controller port at all.
    sandbox::Appliance a = hw_test::WithControlDevice();
    a.capabilities["supportuart2"] = "yes";
    a.capabilities["support_acm"] = "yes";
    a.serialPorts = {"/dev/ttyACM0"};
    {
        sandbox::Sandbox box(a);
        const auto noUart = Probe(box, {"send", "0x5200", "0"});
        EXPECT_EQ(noUart["result"], "-1");
        EXPECT_EQ(CountMessages(noUart.run.syslog, kUnit, "open uart2 error, error=(2)No such file or directory"), 1u);
        // The front-panel copy still went to the CDC-ACM port.
        EXPECT_EQ(box.serialRead("/dev/ttyACM0", 1), "8");
    }

    sandbox::Appliance b = hw_test::WithControlDevice();
    b.capabilities["support_acm"] = "yes";
    b.board->failures = {{kControl, "ioctl", kHwCommand, EIO}};
    sandbox::Sandbox box(b);
    // The device refuses the record, and there is no CDC-ACM port.
    const auto refused = Probe(box, {"send", "0x5201", "0"});
    EXPECT_EQ(refused["result"], "-1");
    EXPECT_EQ(CountMessages(refused.run.syslog, kUnit, "open CdcAcm error."), 1u);
    EXPECT_EQ(Requests(box, kControl, "ioctl", kHwCommand).size(), 1u);
}

// The 308-byte schedule record: count, enabled, 100 entries of minute, hour, days.
std::string Schedule(int count, int enabled, const std::vector<std::string> &entries)
{
    std::string record = LittleEndian(count, 4) + LittleEndian(enabled, 4);
    for (const std::string &e : entries) record += e;
    record.resize(308, '\0');
    return record;
}

std::string Entry(int minute, int hour, int days)
{
    return {static_cast<char>(minute), static_cast<char>(hour), static_cast<char>(days)};
}

struct ScheduleCase {
    const char *name;
    std::string tz;
    std::string fakeTime;               // the clock's date, for daylight saving; "" for the real one
    std::vector<std::string> entries;   // MINUTE:HOUR:DAYS in local time
    std::vector<std::string> expected;  // entries in universal time
};

TEST(AutoPowerOn, EnabledScheduleReachesTheDeviceInUniversalTime)
{
    const std::vector<ScheduleCase> cases = {
        {"one hour east, back into the day before",
         "UTC-1",
         "",
         {"30:0:0x01", "15:12:0x7f"},
         {Entry(30, 23, 0x40), Entry(15, 11, 0x7f)}},
        {"one hour west, on into the day after",
         "UTC+1",
         "",
         {"30:23:0x40", "0:10:0x22"},
         {Entry(30, 0, 0x01), Entry(0, 11, 0x22)}},
        {"half-hour zone carries into the hour", "IST-5:30", "", {"10:0:0x02"}, {Entry(40, 18, 0x01)}},
        {"daylight saving in effect",
         "CET-1CEST,M3.5.0,M10.5.0/3",
         "@2024-07-01 12:00:00",
         {"30:0:0x01"},
         {Entry(30, 22, 0x40)}},
        {"no daylight saving in winter",
         "CET-1CEST,M3.5.0,M10.5.0/3",
         "@2024-01-15 12:00:00",
         {"30:0:0x01"},
         {Entry(30, 23, 0x40)}},
    };
    sandbox::Sandbox box(hw_test::WithControlDevice());
    for (const ScheduleCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::RunOptions options;
        options.env["TZ"] = c.tz;
        if (!c.fakeTime.empty()) {
            options.env["LD_PRELOAD"] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
            options.env["FAKETIME"] = c.fakeTime;
        }
        std::vector<std::string> args{"power-on", "1", std::to_string(c.entries.size())};
        args.insert(args.end(), c.entries.begin(), c.entries.end());
        const auto before = box.deviceRequests().size();
        EXPECT_EQ(Probe(box, args, options)["result"], "0");
        const auto requests = box.deviceRequests();
        ASSERT_EQ(requests.size(), before + 6);  // open, schedule, close; open, command, close
        const auto schedules = Requests(box, kControl, "ioctl", kAutoPowerOn);
        EXPECT_EQ(schedules.back().in, Schedule(static_cast<int>(c.entries.size()), 1, c.expected));
        const auto commands = Requests(box, kControl, "ioctl", kHwCommand);
        EXPECT_EQ(commands.back().in, Record(0x5700, ""));
    }
}

TEST(AutoPowerOn, DisabledScheduleIsHandedOverUnchanged)
{
    sandbox::Sandbox box(hw_test::WithControlDevice());
    sandbox::RunOptions options;
    options.env["TZ"] = "UTC-1";
    // Entries no clock has: passed on as they are.
    EXPECT_EQ(Probe(box, {"power-on", "0", "2", "99:30:0xff", "0:0:0x01"}, options)["result"], "0");
    const auto schedules = Requests(box, kControl, "ioctl", kAutoPowerOn);
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_EQ(schedules[0].in, Schedule(2, 0, {Entry(99, 30, 0xff), Entry(0, 0, 0x01)}));
    const auto commands = Requests(box, kControl, "ioctl", kHwCommand);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].in, Record(0x5701, ""));
}

TEST(AutoPowerOn, EnabledScheduleGoesToTheControllerPortAsItsByte)
{
    sandbox::Sandbox box(SerialAppliance(false));
    EXPECT_EQ(Probe(box, {"power-on", "1", "1", "0:6:0x7f"})["result"], "0");
    EXPECT_EQ(Requests(box, kControl, "ioctl", kAutoPowerOn).size(), 1u);
    EXPECT_EQ(box.serialRead("/dev/ttyS1", 1), "s");
}

TEST(AutoPowerOn, RecordsTheDeviceCannotHoldAreRefused)
{
    sandbox::Appliance a = hw_test::WithControlDevice();
    // A device that refuses the schedule: no command follows.
    a.board->failures = {{kControl, "ioctl", kAutoPowerOn, EIO}};
    sandbox::Sandbox box(a);
    EXPECT_EQ(Probe(box, {"power-on", "1", "1", "0:6:0x7f"})["result"], "-1");
    EXPECT_EQ(Requests(box, kControl, "ioctl", kAutoPowerOn).size(), 1u);
    EXPECT_TRUE(Requests(box, kControl, "ioctl", kHwCommand).empty());

    // Records the device cannot hold never reach it.
    const auto before = box.deviceRequests().size();
    for (const std::vector<std::string> &args : {std::vector<std::string>{"power-on", "1", "101"},
                                                 {"power-on", "0", "-1"},
                                                 {"power-on", "1", "1", "60:0:1"},
                                                 {"power-on", "1", "1", "0:24:1"},
                                                 {"power-on", "1", "1", "0:0:0x80"}}) {
        const auto run = Probe(box, args);
        EXPECT_EQ(run["result"], "-1") << args[2];
        EXPECT_EQ(run["error"], "0x0D00") << args[2];
    }
    EXPECT_EQ(box.deviceRequests().size(), before);
}

}  // namespace
