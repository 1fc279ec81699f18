// Power command substitution, called inside the sandbox on its own /sbin: the
// updater stands in for reboot and is put back; started as "reboot" it
// schedules the next power-on by the clock and starts the power-off.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/hw/hw_sandbox.h"
#include "sandbox.h"

namespace {

using hw_test::CountLines;
using hw_test::CountMessages;
using hw_test::kAutoPowerOn;
using hw_test::kControl;
using hw_test::Probe;
using hw_test::ProbeRun;
using hw_test::Requests;

// Given to CountMessages together with each syslog message the updater's power code is expected to
// log.
constexpr const char *kUnit = "updater_reboot.cpp";
constexpr const char *kReboot = "/sbin/reboot";
// A replacement keeps the system's own reboot here; a second replacement is refused while this
// exists, and a restore is refused while it is absent.
constexpr const char *kBackup = "/sbin/reboot.bak";
// On a normally booted system a restore turns halt and poweroff into links to /sbin/reboot,
// although the replacement left them as regular copies; after a network-installer run both stay
// regular.
constexpr const char *kHalt = "/sbin/halt";
constexpr const char *kPoweroff = "/sbin/poweroff";
// "/var/run/zozur.pid" as the test writes it: "/var/run" is an absolute link
// to "/run", which the test's own view of the sandbox would not follow inside.
constexpr const char *kZozurPidFile = "/run/zozur.pid";

// The system's three commands are recording stand-ins.
sandbox::Appliance WithPowerCommands(bool normalBoot = true)
{
    sandbox::Appliance a = hw_test::WithControlDevice();
    // initrd true models a normally booted system and false the network installer, matching the
    // test names that use each.
    a.initrd = normalBoot;
    for (const char *command : {kReboot, kHalt, kPoweroff}) a.programs[command] = {0, ""};
    return a;
}

sandbox::RunOptions InPatch(const sandbox::Sandbox &box)
{
    sandbox::RunOptions options;
    // Replacement takes the updater from the working directory: started in /tmp instead, it fails
    // to create the new reboot (RestoreRepairsAReplacementThatStoppedHalfWay), so every replace
    // probe meant to succeed runs here.
    options.cwd = box.patchDir();
    return options;
}

// What lstat finds at a sandbox path without following a link, so a link to /sbin/reboot is told
// apart from a copy of it.
struct Entry {
    enum Kind { Missing, Regular, Link } kind;
    std::string contents;  // file contents or link target
};

Entry Inspect(const sandbox::Sandbox &box, const std::string &path)
{
    struct stat st {};
    // Any lstat failure, not only an absent entry, is reported as Missing.
    if (lstat(box.hostPath(path).c_str(), &st) != 0) return {Entry::Missing, ""};
    if (S_ISLNK(st.st_mode)) {
        char target[256] = {};
        // readlink adds no terminator; the zeroed buffer and the size minus one cap the target at
        // 255 bytes, and an error (n of -1) or an empty result yields an empty target.
        const ssize_t n = readlink(box.hostPath(path).c_str(), target, sizeof target - 1);
        return {Entry::Link, std::string(target, n > 0 ? static_cast<size_t>(n) : 0)};
    }
    // Anything else that exists, a directory included, counts as Regular and is read through the
    // sandbox.
    return {Entry::Regular, box.readFile(path)};
}

void ExpectRegular(const sandbox::Sandbox &box, const std::string &path, const std::string &contents)
{
    const Entry e = Inspect(box, path);
    EXPECT_EQ(e.kind, Entry::Regular) << path;
    // Compared with == inside EXPECT_TRUE so a mismatch prints only the path, not the whole,
    // possibly binary, contents of both files.
    EXPECT_TRUE(e.contents == contents) << path << " holds other contents";
}

void ExpectLink(const sandbox::Sandbox &box, const std::string &path, const std::string &target)
{
    const Entry e = Inspect(box, path);
    EXPECT_EQ(e.kind, Entry::Link) << path;
    EXPECT_EQ(e.contents, target) << path;
}

TEST(PowerSubstitution, ReplaceAndRestoreOnANormallyBootedSystem)
{
    sandbox::Sandbox box(WithPowerCommands());
    const std::string system = box.readFile(kReboot);
    const std::string updater = box.readFile(box.updaterPath());

    // On a normal boot only reboot changes: the system's command moves to the backup and the
    // updater takes its place, while poweroff and halt keep the system's contents.
    EXPECT_EQ(Probe(box, {"reboot-replace"}, InPatch(box))["result"], "0");
    ExpectRegular(box, kBackup, system);
    ExpectRegular(box, kReboot, updater);
    ExpectRegular(box, kPoweroff, system);
    ExpectRegular(box, kHalt, system);

    // A second replacement would save the updater over the system's command.
    const ProbeRun again = Probe(box, {"reboot-replace"}, InPatch(box));
    EXPECT_EQ(again["result"], "-1");
    EXPECT_EQ(CountMessages(again.run.syslog, kUnit, "backup file already exists."), 1u);
    ExpectRegular(box, kBackup, system);
    ExpectRegular(box, kReboot, updater);

    // Restore runs from the default directory, since it needs only the backup, and besides putting
    // the command back it relinks poweroff and halt to it.
    EXPECT_EQ(Probe(box, {"reboot-restore"})["result"], "0");
    ExpectRegular(box, kReboot, system);
    EXPECT_EQ(Inspect(box, kBackup).kind, Entry::Missing);
    ExpectLink(box, kPoweroff, kReboot);
    ExpectLink(box, kHalt, kReboot);

    // Restoring twice is harmless: nothing to restore, nothing changed.
    const ProbeRun twice = Probe(box, {"reboot-restore"});
    EXPECT_EQ(twice["result"], "-1");
    EXPECT_EQ(CountMessages(twice.run.syslog, kUnit, "backup file does not exist."), 1u);
    ExpectRegular(box, kReboot, system);
    ExpectLink(box, kPoweroff, kReboot);
    ExpectLink(box, kHalt, kReboot);
}

TEST(PowerSubstitution, NetworkInstallerReplacesOnlyReboot)
{
    // Without initrd, replacement and restore touch reboot alone, and halt and poweroff stay
    // regular copies throughout instead of becoming links.
    sandbox::Sandbox box(WithPowerCommands(false));
    const std::string system = box.readFile(kReboot);
    EXPECT_EQ(Probe(box, {"reboot-replace"}, InPatch(box))["result"], "0");
    ExpectRegular(box, kReboot, box.readFile(box.updaterPath()));
    ExpectRegular(box, kPoweroff, system);
    EXPECT_EQ(Probe(box, {"reboot-restore"})["result"], "0");
    ExpectRegular(box, kReboot, system);
    ExpectRegular(box, kPoweroff, system);
    ExpectRegular(box, kHalt, system);
}

TEST(PowerSubstitution, RestoreRepairsAReplacementThatStoppedHalfWay)
{
    sandbox::Sandbox box(WithPowerCommands());
    const std::string system = box.readFile(kReboot);
    // Started where there is no updater file: its copy fails after the others.
    sandbox::RunOptions elsewhere;
    // /tmp holds no updater file, so the copy fails after the system's reboot has already been
    // moved away: the probe returns 1 and /sbin/reboot is missing.
    elsewhere.cwd = "/tmp";
    const ProbeRun half = Probe(box, {"reboot-replace"}, elsewhere);
    EXPECT_EQ(half["result"], "1");
    EXPECT_EQ(CountMessages(half.run.syslog, kUnit, "failed to create new reboot."), 1u);
    EXPECT_EQ(Inspect(box, kReboot).kind, Entry::Missing);

    // The restore still brings back the saved command and creates the links, so a half-done
    // replacement ends in the same state as a full one undone.
    EXPECT_EQ(Probe(box, {"reboot-restore"})["result"], "0");
    ExpectRegular(box, kReboot, system);
    ExpectLink(box, kPoweroff, kReboot);
    ExpectLink(box, kHalt, kReboot);
}

// The schedule record of a next power-on at hour:minute, every day.
std::string NextPowerOn(int minute, int hour)
{
    // Two four-byte little-endian ones, then minute, hour and 0x7F, zero-padded to 308 bytes; for
    // minute 1, hour 11 the record begins 01 00 00 00 01 00 00 00 01 0B 7F. The minute comes first
    // among the parameters.
    std::string record = hw_test::LittleEndian(1, 4) + hw_test::LittleEndian(1, 4);
    record += {static_cast<char>(minute), static_cast<char>(hour), 0x7F};
    record.resize(308, '\0');
    return record;
}

bool PoweredOff(const sandbox::Sandbox &box)
{
    // Any recorded call of /sbin/poweroff counts, whatever its order or arguments; calls
    // accumulate across all probes run in one sandbox.
    for (const auto &call : box.calls()) {
        if (call.program == kPoweroff) return true;
    }
    return false;
}

struct ClockCase {
    const char *name;
    bool normalBoot;
    std::string fakeTime;              // the system clock (normally booted)
    // Seconds, minutes and hours in that order: {10, 58, 10} is 10:58:10.
    std::array<unsigned char, 7> rtc;  // the control device's clock (network installer)
    int minute, hour;                  // the power-on scheduled
};

TEST(RebootMain, StartedAsRebootSchedulesThePowerOnAndPowersOff)
{
    // From the system clock 10:58:45 gives 11:01 and 08:15:29 gives 08:17, two minutes ahead plus
    // one more once past the half minute; from the device clock 10:58:10 gives 10:59 and 23:59:45
    // gives 00:01; both clocks wrap past midnight to hour 0.
    const std::vector<ClockCase> cases = {
        {"system clock, two minutes and the half-gone one", true, "@2024-05-06 10:58:45", {}, 1, 11},
        {"system clock, across midnight", true, "@2024-05-06 23:59:10", {}, 1, 0},
        {"system clock, early in the minute", true, "@2024-05-06 08:15:29", {}, 17, 8},
        {"device clock, one minute", false, "", {10, 58, 10}, 59, 10},
        {"device clock, across midnight", false, "", {45, 59, 23}, 1, 0},
    };
    for (const ClockCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Appliance a = WithPowerCommands(c.normalBoot);
        a.board->clock = c.rtc;
        sandbox::Sandbox box(a);
        sandbox::RunOptions options;
        // TZ is UTC so the faked wall-clock times are the very hours and minutes the schedule is
        // built from.
        options.env["TZ"] = "UTC";
        if (!c.fakeTime.empty()) {
            // libfaketime's "@" form starts the process clock at the given moment and lets it run
            // on; only the system-clock cases get it.
            options.env["LD_PRELOAD"] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
            options.env["FAKETIME"] = c.fakeTime;
        }
        // reboot-main is handed /sbin/reboot as the name it was started under; exactly one
        // power-on request must reach the control device, and a power-off must follow.
        EXPECT_EQ(Probe(box, {"reboot-main", kReboot}, options)["result"], "0");
        const auto schedules = Requests(box, kControl, "ioctl", kAutoPowerOn);
        ASSERT_EQ(schedules.size(), 1u);
        EXPECT_EQ(schedules[0].in, NextPowerOn(c.minute, c.hour));
        EXPECT_TRUE(PoweredOff(box));
    }
}

TEST(RebootMain, AnyOtherNameDoesNothing)
{
    sandbox::Sandbox box(WithPowerCommands());
    // Only a last path component exactly "reboot" is accepted: a trailing slash leaves an empty
    // last component, and halt or a longer name returns 1.
    for (const char *path : {"/sbin/rebootx", "/usr/bin/reboot-now", "/sbin/reboot/", "/sbin/halt", "updater"})
        EXPECT_EQ(Probe(box, {"reboot-main", path})["result"], "1") << path;
    EXPECT_EQ(Probe(box, {"reboot-main", "reboot"})["result"], "0");  // a bare name is its last component
    // With no name at all the probe returns -1 and logs once.
    const ProbeRun missing = Probe(box, {"reboot-main"});
    EXPECT_EQ(missing["result"], "-1");
    EXPECT_EQ(CountMessages(missing.run.syslog, kUnit, "Invalid parameter."), 1u);
    // Only the bare "reboot" scheduled and powered off.
    EXPECT_EQ(Requests(box, kControl, "ioctl", kAutoPowerOn).size(), 1u);
    // All probes share one sandbox, so its single recorded call is the power-off from the bare
    // "reboot" run.
    EXPECT_EQ(box.calls().size(), 1u);
}

TEST(RebootMain, NoPowerOffWhenThePowerOnCannotBeScheduled)
{
    struct Case {
        const char *name;
        std::array<unsigned char, 7> rtc;
        bool refuseSchedule;
        const char *line;
    };
    // {0, 75, 3} holds minute 75, which the updater rejects as a time; the second case has a valid
    // clock but the control device fails the schedule ioctl with EIO. In both the probe still
    // returns 0 yet never powers off.
    const std::vector<Case> cases = {
        {"clock answers no time", {0, 75, 3}, false, "Failed to get current time."},
        {"device refuses the schedule", {0, 10, 3}, true, "Failed to set next power-on. please do it manually."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Appliance a = WithPowerCommands(false);
        a.board->clock = c.rtc;
        if (c.refuseSchedule) a.board->failures = {{kControl, "ioctl", kAutoPowerOn, EIO}};
        sandbox::Sandbox box(a);
        const ProbeRun run = Probe(box, {"reboot-main", kReboot});
        EXPECT_EQ(run["result"], "0");
        EXPECT_EQ(CountMessages(run.run.syslog, kUnit, c.line), 1u);
        EXPECT_FALSE(PoweredOff(box));
    }
}

TEST(SetNextPowerOn, ZozurIsWaitedForAndKilledWhenItStays)
{
    sandbox::Sandbox box(WithPowerCommands());
    // A sleeping process stands in for zozur, and its id goes into the pid file the updater reads.
    sandbox::Process zozur = box.start({"/bin/sleep", "100"});
    box.writeFile(kZozurPidFile, std::to_string(zozur.pid()) + "\n");
    // Ten times the speed: the waits take a second in all.
    sandbox::RunOptions fast;
    fast.env["LD_PRELOAD"] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    // libfaketime's "+0 x10" keeps the current time but runs the probe's clock ten times faster.
    fast.env["FAKETIME"] = "+0 x10";
    const ProbeRun run = Probe(box, {"next-power-on"}, fast);
    EXPECT_EQ(run["result"], "0");
    // The updater counts down from 5 to 1, logging each step once, then kills zozur, which must
    // end by the signal; the schedule is still sent afterwards.
    for (int left = 5; left >= 1; --left)
        EXPECT_EQ(CountMessages(run.run.syslog, kUnit, "Waiting for zozur terminatation --- " + std::to_string(left)),
                  1u);
    EXPECT_EQ(CountMessages(run.run.syslog, kUnit, "Send SIGKILL to Zozur"), 1u);
    const sandbox::RunResult ended = box.wait(zozur);
    EXPECT_TRUE(ended.signaled);
    // The sandbox reports a death by signal as 128 plus the signal number.
    EXPECT_EQ(ended.exitStatus, 128 + SIGKILL);
    EXPECT_EQ(Requests(box, kControl, "ioctl", kAutoPowerOn).size(), 1u);
}

TEST(SetNextPowerOn, NoWaitWithoutARunningZozur)
{
    sandbox::Sandbox box(WithPowerCommands());
    // Gone already, none at all, and numbers that are no process id (the
    // last would signal every process).
    for (const char *pid : {"4194305\n", "0\n", "", "4294967295\n"}) {
        // The same sandbox is reused, so each content overwrites the last and every run adds one
        // schedule request, four in all.
        box.writeFile(kZozurPidFile, std::string(pid));
        const ProbeRun run = Probe(box, {"next-power-on"});
        EXPECT_EQ(run["result"], "0") << pid;
        // CountLines takes a pattern; matching either spelling shows that no wait or kill was
        // logged.
        EXPECT_EQ(CountLines(run.run.syslog, "zozur|Zozur"), 0u) << pid;
    }
    EXPECT_EQ(Requests(box, kControl, "ioctl", kAutoPowerOn).size(), 4u);
}

}  // namespace
