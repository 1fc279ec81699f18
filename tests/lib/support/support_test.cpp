/*
 * Checks the capability queries that read key lines from kavoinfo.conf: the yes/no rule of
 * VLIBCSupportGet, four capabilities cached per process, the stricter rule for Uart2, the
 * dual-head answer that is also kept in marker files, the device path chosen from the
 * capabilities, and the banner. Each query goes through a ChrootRun box. write and mkdirs prepare
 * its tree, and run executes a function there and hands back its int result. logged, exists, read
 * and output then inspect what the child left. Files a child writes stay in the box, so a later
 * run in the same box sees them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/case_name.h"
#include "support/chroot_run.h"
#include "vlibc/disk.h"
#include "vlibc/support.h"

// Every case runs in a fresh child chrooted into its own tree: the queries read
// the fixed "/etc.defaults/kavoinfo.conf" and "/tmp" markers, and their caches
// start empty in each child.
namespace {

// Every query reads this fixed path; inside the box it is the path the children see.
constexpr const char kConf[] = "/etc.defaults/kavoinfo.conf";

struct GetCase {
    const char *name;
    const char *line;  // the key's line in the file, nullptr for no such line
    int want;
};

// Lets gtest print a case by its name.
void PrintTo(const GetCase &c, std::ostream *os) { *os << c.name; }

class SupportGet : public ::testing::TestWithParam<GetCase> {};

TEST_P(SupportGet, YesNoRule)
{
    const GetCase &c = GetParam();
    ChrootRun box;
    // A "unique" line comes first so the key is never the only line; with no key line the file
    // holds that line and a blank one.
    box.write(kConf, std::string("unique=\"kavo_x86_64\"\n") + (c.line ? c.line : "") + "\n");
    EXPECT_EQ(box.run([] { return VLIBCSupportGet("support_emmc_boot"); }), c.want);
}

// Letter case is ignored, quotes are optional, and a trailing space after an unquoted value still
// counts; "yess", "yesss", an empty value and a commented-out line all answer 0.
const GetCase kGetCases[] = {
    {"LowerYes", "support_emmc_boot=\"yes\"", 1},
    {"UpperYes", "support_emmc_boot=\"YES\"", 1},
    {"MixedYes", "support_emmc_boot=\"Yes\"", 1},
    {"UnquotedWithTrailingSpace", "support_emmc_boot=yes ", 1},
    {"No", "support_emmc_boot=\"no\"", 0},
    {"FourLetters", "support_emmc_boot=\"yess\"", 0},
    {"FiveLettersTooLong", "support_emmc_boot=\"yesss\"", 0},
    {"Empty", "support_emmc_boot=\"\"", 0},
    {"NoValue", "support_emmc_boot=", 0},
    {"Missing", nullptr, 0},
    {"CommentedOut", "#support_emmc_boot=\"yes\"", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, SupportGet, ::testing::ValuesIn(kGetCases), CaseName());

TEST(SupportGetFile, MissingFileOrKeyAnswersNo)
{
    ChrootRun box;
    // No kavoinfo.conf exists yet in this box, and the query answers 0 without failing.
    EXPECT_EQ(box.run([] { return VLIBCSupportGet("supportraid"); }), 0);
    box.write(kConf, "supportraid=\"yes\"\n");
    // A null key answers 0 even though the file is present.
    EXPECT_EQ(box.run([] { return VLIBCSupportGet(nullptr); }), 0);
    EXPECT_EQ(box.run([] { return VLIBCSupportGet("supportraid"); }), 1);
}

// The cached capabilities, each with its key.
struct Capability {
    const char *name;
    int (*query)();
    const char *key;
};
// Each of these is expected to read its key once per process and keep the answer.
const Capability kCached[] = {
    {"UsbStation", VLIBCSupportUsbStation, "usbstation"},
    {"Raid", VLIBCSupportRaid, "supportraid"},
    {"Sas", VLIBCSupportSas, "supportsas"},
    {"Uart2", VLIBCSupportUart2, "supportuart2"},
};

void PrintTo(const Capability &cap, std::ostream *os) { *os << cap.name; }

class CachedCapability : public ::testing::TestWithParam<Capability> {};

TEST_P(CachedCapability, ReadOnceThenKeptForTheProcess)
{
    const Capability cap = GetParam();
    ChrootRun box;
    box.write(kConf, std::string(cap.key) + "=\"yes\"\n");
    // Three 0/1 answers packed as decimal digits: 110 means the first and second calls said yes
    // from the cache while a fresh VLIBCSupportGet read the new "no".
    const int rc = box.run([cap] {
        const int first = cap.query();
        // The file changes during the run; the cached answer does not.
        writeFile(kConf, std::string(cap.key) + "=\"no\"\n");
        const int second = cap.query();
        const int fresh = VLIBCSupportGet(cap.key);
        return first * 100 + second * 10 + fresh;
    });
    EXPECT_EQ(rc, 110);

    // A new process reads the changed file.
    EXPECT_EQ(box.run([cap] { return cap.query(); }), 0);
}

TEST_P(CachedCapability, MissingFileAnswersNoAndStaysNo)
{
    const Capability cap = GetParam();
    ChrootRun box;
    // Only the directory exists; the child creates the file after its first query.
    box.mkdirs("/etc.defaults");
    const int rc = box.run([cap] {
        const int first = cap.query();
        writeFile("/etc.defaults/kavoinfo.conf", std::string(cap.key) + "=\"yes\"\n");
        // 0 means both calls said no, so the no from the missing file is cached as well.
        return first * 10 + cap.query();
    });
    EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Each, CachedCapability, ::testing::ValuesIn(kCached), CaseName());

struct CaseRule {
    const char *value;
    int raid;   // yes/no rule, ASCII case ignored
    int uart2;  // exactly "yes"
};

TEST(CapabilityCase, Uart2WantsLowerCaseWhereOthersIgnoreCase)
{
    // Uart2 still takes an unquoted "yes" with a trailing space, but not "YES" or "Yes"; "yes!"
    // fails both rules.
    const CaseRule cases[] = {
        {"\"yes\"", 1, 1}, {"\"YES\"", 1, 0},  {"\"Yes\"", 1, 0}, {"yes ", 1, 1},
        {"\"no\"", 0, 0},  {"\"yes!\"", 0, 0}, {"\"\"", 0, 0},
    };
    for (const CaseRule &c : cases) {
        SCOPED_TRACE(c.value);
        ChrootRun box;
        box.write(kConf, std::string("supportraid=") + c.value + "\nsupportuart2=" + c.value + "\n");
        EXPECT_EQ(box.run(VLIBCSupportRaid), c.raid);
        EXPECT_EQ(box.run(VLIBCSupportUart2), c.uart2);
    }
}

TEST(CapabilityCase, Uart2AcceptsLongValuesThatTheYesNoRuleCannotRead)
{
    ChrootRun box;
    // 511 characters, all inside the quotes.
    const std::string longValue(511, 'y');
    box.write(kConf, "supportuart2=\"" + longValue + "\"\nsupportsas=\"" + longValue + "\"\n");
    // Neither is "yes"; both answer no without failing.
    EXPECT_EQ(box.run(VLIBCSupportUart2), 0);
    EXPECT_EQ(box.run(VLIBCSupportSas), 0);
}

// The box starts without kavoinfo.conf; SetConf writes the support_dual_head line with the value
// exactly as given, quotes included.
class DualHead : public ::testing::Test {
protected:
    void SetConf(const char *value) { box.write(kConf, std::string("support_dual_head=") + value + "\n"); }
    bool Has(const char *marker) { return box.exists(marker); }
    ChrootRun box;
};

TEST(DualHeadKey, DecidesAndCreatesExactlyOneMarker)
{
    struct Case {
        const char *value;  // nullptr: no key
        int want;
    };
    // Each case gets a fresh box, so no marker left by an earlier case decides the answer; "yes
    // please" answers 0.
    const Case cases[] = {{"\"yes\"", 1}, {"\"YES\"", 1}, {"\"no\"", 0}, {nullptr, 0}, {"\"yes please\"", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(no key)");
        ChrootRun fresh;
        fresh.write(kConf, c.value ? std::string("support_dual_head=") + c.value + "\n" : "unique=\"x\"\n");
        EXPECT_EQ(fresh.run(VLIBCSupportDualHead), c.want);
        // Whatever the answer, exactly one of the two markers is created.
        EXPECT_EQ(fresh.exists(VLIBC_DUALHEAD_MARKER), c.want == 1);
        EXPECT_EQ(fresh.exists(VLIBC_NOT_DUALHEAD_MARKER), c.want == 0);
    }
}

TEST_F(DualHead, MissingFileAnswersNoAndRemembersIt)
{
    EXPECT_EQ(box.run(VLIBCSupportDualHead), 0);
    EXPECT_TRUE(Has(VLIBC_NOT_DUALHEAD_MARKER));
    EXPECT_FALSE(Has(VLIBC_DUALHEAD_MARKER));
}

TEST_F(DualHead, NotDualHeadMarkerWinsOverTheKey)
{
    SetConf("\"yes\"");
    // An empty file is enough, since only its presence is checked.
    box.write(VLIBC_NOT_DUALHEAD_MARKER, "");
    EXPECT_EQ(box.run(VLIBCSupportDualHead), 0);
    EXPECT_FALSE(Has(VLIBC_DUALHEAD_MARKER));
}

TEST_F(DualHead, DualHeadMarkerOfAnyKindWinsOverEverything)
{
    SetConf("\"no\"");
    box.mkdirs(VLIBC_DUALHEAD_MARKER);  // a directory counts too
    box.write(VLIBC_NOT_DUALHEAD_MARKER, "");
    EXPECT_EQ(box.run(VLIBCSupportDualHead), 1);
}

TEST_F(DualHead, MarkerCarriesTheAnswerToLaterProcesses)
{
    SetConf("\"yes\"");
    EXPECT_EQ(box.run(VLIBCSupportDualHead), 1);
    // The key is not read again while the marker exists.
    SetConf("\"no\"");
    EXPECT_EQ(box.run(VLIBCSupportDualHead), 1);
    // The first run created the dual-head marker, and that marker decided the second run.
    EXPECT_FALSE(Has(VLIBC_NOT_DUALHEAD_MARKER));
}

TEST_F(DualHead, CachedWithinTheProcess)
{
    SetConf("\"yes\"");
    const int rc = box.run([] {
        const int first = VLIBCSupportDualHead();
        // Both markers are flipped after the first call; the second call still answers 1, so 11
        // shows the answer is kept in memory rather than re-read from the markers.
        unlink(VLIBC_DUALHEAD_MARKER);
        writeFile(VLIBC_NOT_DUALHEAD_MARKER, "");
        return first * 10 + VLIBCSupportDualHead();
    });
    EXPECT_EQ(rc, 11);
}

TEST_F(DualHead, FailedMarkerIsLoggedAndKeepsTheAnswer)
{
    SetConf("\"yes\"");
    // With /tmp gone from the box, the marker under it cannot be created, yet the answer stays 1.
    std::filesystem::remove(box.path("/tmp"));
    EXPECT_EQ(box.run(VLIBCSupportDualHead), 1);
    EXPECT_TRUE(box.logged("Failed to touch '/tmp/.dualhead'"));
}

// Runs the device query in the child and hands back "rc:path".
std::string SysDevice(ChrootRun &box, int cb)
{
    // The buffer holds 63 'X' and a NUL, so a call that writes nothing shows as 63 X after the
    // "rc:".
    box.run([cb](std::string &out) {
        char dev[64];
        std::memset(dev, 'X', sizeof(dev));
        dev[sizeof(dev) - 1] = '\0';
        // cb is passed as given, so the size cases reach the function unchanged even when they are
        // below the real buffer size.
        const int rc = VLIBCDiskSysDevicePathGet(dev, cb);
        out = std::to_string(rc) + ":" + dev;
        return 0;
    });
    // output returns what the lambda stored in out.
    return box.output();
}

TEST(DiskSysDevicePath, ChosenByTheCapabilities)
{
    const std::string untouched(63, 'X');
    struct Case {
        const char *conf;
        std::string want;
    };
    // RAID wins over SAS, while no RAID or no key at all gives /dev/sda1; SAS alone is refused
    // with -1 and leaves the buffer untouched.
    const Case cases[] = {
        {"supportraid=\"yes\"\n", "0:/dev/md0"},     {"supportraid=\"yes\"\nsupportsas=\"yes\"\n", "0:/dev/md0"},
        {"supportraid=\"no\"\n", "0:/dev/sda1"},     {"", "0:/dev/sda1"},
        {"supportsas=\"yes\"\n", "-1:" + untouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conf);
        ChrootRun box;
        box.write(kConf, c.conf);
        EXPECT_EQ(SysDevice(box, 64), c.want);
    }
}

TEST(DiskSysDevicePath, SasOnlyModelIsLogged)
{
    ChrootRun box;
    box.write(kConf, "supportsas=\"yes\"\n");
    SysDevice(box, 64);
    EXPECT_TRUE(
        box.logged("SAS model should goes here ! Please check kavoinfo.conf or implement 1 bay sas logic here"));
}

TEST(DiskSysDevicePath, BufferMustHoldTheWholePath)
{
    const std::string untouched(63, 'X');
    struct Case {
        const char *conf;
        int cb;
        std::string want;
    };
    // The size must count the NUL: "/dev/md0" is 8 characters and needs 9, "/dev/sda1" needs 10;
    // one less, 1, 0 or a negative size gives -1 with the buffer untouched.
    const Case cases[] = {
        {"supportraid=\"yes\"\n", 9, "0:/dev/md0"},
        {"supportraid=\"yes\"\n", 8, "-1:" + untouched},
        {"", 10, "0:/dev/sda1"},
        {"", 9, "-1:" + untouched},
        {"", 1, "-1:" + untouched},
        {"", 0, "-1:" + untouched},
        {"", -1, "-1:" + untouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.conf) + " size " + std::to_string(c.cb));
        ChrootRun box;
        box.write(kConf, c.conf);
        EXPECT_EQ(SysDevice(box, c.cb), c.want);
    }
}

TEST(DiskSysDevicePath, MissingBufferIsLogged)
{
    ChrootRun box;
    box.write(kConf, "supportraid=\"yes\"\n");
    EXPECT_EQ(box.run([] { return VLIBCDiskSysDevicePathGet(nullptr, 16); }), -1);
    EXPECT_TRUE(box.logged("out put szDevPath can not be NULL and path length can't be zero"));
}

TEST(DiskSysDevicePath, RaidIsReadEvenForABadCall)
{
    ChrootRun box;
    box.write(kConf, "supportraid=\"yes\"\n");
    box.run([](std::string &out) {
        VLIBCDiskSysDevicePathGet(nullptr, 0);
        // The answer was cached by the refused call.
        writeFile("/etc.defaults/kavoinfo.conf", "supportraid=\"no\"\n");
        // 16 bytes hold "/dev/md0" and its NUL.
        char dev[16] = {};
        VLIBCDiskSysDevicePathGet(dev, sizeof(dev));
        out = dev;
        return 0;
    });
    EXPECT_EQ(box.output(), "/dev/md0");
}

TEST(BannerPrint, PrintsOneLineWithTheBuildYear)
{
    ChrootRun box;
    box.run([] {
        // The child's standard output goes to a file in the box, which the parent reads after the
        // run; returning 1 marks a failed open or dup2.
        const int fd = open("/tmp/banner", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) return 1;
        VLIBCBannerPrint();
        // Flushes stdio's buffer so the line reaches the file before the child ends.
        std::fflush(stdout);
        return 0;
    });
    EXPECT_EQ(box.read("/tmp/banner"), "VLIBC platform (c) 2016 Kavo Systems Inc., all rights kept.\n");
}

}  // namespace
