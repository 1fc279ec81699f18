/*
 * Tests the updater's version readers against files written into temporary or chrooted trees.
 * UPDTGetSysInfo reads a root's etc.defaults/kavoinfo.conf and etc.defaults/VERSION,
 * UPDTGetPatchInfo reads a patch directory's VERSION, and UPDTCurrentBuild reads the running
 * system's build number. Every case starts from a complete file built by Render from a base key
 * list and changes only the keys it names, so a failure points at that one key. Parameterised
 * tables pin each reader's return and error code (8 or 6 for the system reader, 9 or 7 for the
 * patch reader), and the chrooted cases also read back the lines the readers log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/updater_util.h"
#include "support/case_name.h"
#include "support/chroot_run.h"
#include "support/temp_dir.h"

namespace {

// Key-value lines in file order; an override of nullopt drops the key.
using Keys = std::vector<std::pair<std::string, std::string>>;
using Overrides = std::map<std::string, std::optional<std::string>>;

// Writes each base key as key="value" in list order, using an override's value where one is given
// and dropping the line when the override is nullopt. It then appends overrides for keys the list
// lacks, in the map's sorted key order. For example, Render(kInfoKeys, {{"os_name", nullopt},
// {"extra", "1"}}) gives the unique line followed by extra="1". A nullopt override of a key the
// list lacks adds nothing.
std::string Render(Keys keys, const Overrides &overrides)
{
    std::string text;
    for (auto &[key, value] : keys) {
        auto it = overrides.find(key);
        if (it == overrides.end()) {
            text += key + "=\"" + value + "\"\n";
        } else if (it->second) {
            text += key + "=\"" + *it->second + "\"\n";
        }
    }
    for (auto &[key, value] : overrides) {
        bool known = false;
        // A linear scan is enough here, since the longest base list holds ten keys.
        for (auto &kv : keys) known = known || kv.first == key;
        if (!known && value) text += key + "=\"" + *value + "\"\n";
    }
    return text;
}

// A complete kavoinfo.conf. Its unique key is the one whose absence or excess length makes the
// system reader fail with code 8.
const Keys kInfoKeys = {{"unique", "kavo_x86_64_ds3617"}, {"os_name", "HXR"}};
// A complete system VERSION. Major 6 and minor 2 give the version 602 that the passing cases
// expect.
const Keys kSysVersionKeys = {{"majorversion", "6"},
                              {"minorversion", "2"},
                              {"buildphase", "GM"},
                              {"productversion", "6.2"},
                              {"buildnumber", "23739"}};
// A complete patch VERSION, which carries its own unique key and the four sizes that only the
// patch reader reads.
const Keys kPatchVersionKeys = {
    {"unique", "kavo_x86_64_ds3617"},
    {"majorversion", "6"},
    {"minorversion", "2"},
    {"buildphase", "3"},
    {"productversion", "6.2.1"},
    {"buildnumber", "23824"},
    {"extractsize", "524288"},
    {"packageextractsize", "1024"},
    {"indexdbextractsize", "2048"},
    {"kavohdpackimgextractsize", "4096"},
};

// ret is the reader's return, 0 or -1. code is what the reader writes through its code pointer on
// failure: 8 for a kavoinfo.conf problem and 6 for a VERSION problem, as the table below shows.
struct SysCase {
    const char *name;
    Overrides info;     // changes to kavoinfo.conf
    Overrides version;  // changes to VERSION
    int ret;
    int code;         // meaningful when ret is -1
    int wantVersion;  // expected version when ret is 0
};

class SysInfoRead : public ::testing::TestWithParam<SysCase> {};

TEST_P(SysInfoRead, ResultAndCode)
{
    const SysCase &c = GetParam();
    // A fresh tree for each case, with both files under etc.defaults beneath the root that is
    // passed to the reader.
    TempDir root;
    root.write("etc.defaults/kavoinfo.conf", Render(kInfoKeys, c.info));
    root.write("etc.defaults/VERSION", Render(kSysVersionKeys, c.version));

    UPDT_SYS_INFO info{};
    // Starts at -99 so that a success can be checked to leave the code unwritten.
    int code = -99;
    ASSERT_EQ(UPDTGetSysInfo(root.path().c_str(), &info, &code), c.ret);
    if (c.ret == 0) {
        EXPECT_EQ(code, -99);
        EXPECT_EQ(info.version, c.wantVersion);
    } else {
        EXPECT_EQ(code, c.code);
    }
}

// The version is major times 100 plus the minor modulo 100: 6 and 2 give 602, 6 and 123 give 623,
// and 1234 and 2 give 123402. The table shows that 0.99 (99) is refused while 1.0 (100) is
// accepted. A zero, empty or non-numeric build number is refused, as is a five-digit major or a
// nine-digit build number. A unique value of 129 characters is an error, but a missing os_name or
// productversion is not.
const SysCase kSysCases[] = {
    {"Complete", {}, {}, 0, 0, 602},
    {"Version99Fails", {}, {{"majorversion", "0"}, {"minorversion", "99"}}, -1, 6, 0},
    {"Version100Passes", {}, {{"majorversion", "1"}, {"minorversion", "0"}}, 0, 0, 100},
    {"Minor123Contributes23", {}, {{"minorversion", "123"}}, 0, 0, 623},
    {"BuildNumberZero", {}, {{"buildnumber", "0"}}, -1, 6, 0},
    {"BuildNumberNotNumeric", {}, {{"buildnumber", "abc"}}, -1, 6, 0},
    {"BuildPhaseLetterIsZeroAndAccepted", {}, {{"buildphase", "B"}}, 0, 0, 602},
    {"FiveDigitMajorDoesNotFit", {}, {{"majorversion", "12345"}}, -1, 6, 0},
    {"FourDigitMajorFits", {}, {{"majorversion", "1234"}}, 0, 0, 123402},
    {"NoMajor", {}, {{"majorversion", std::nullopt}}, -1, 6, 0},
    {"NoMinor", {}, {{"minorversion", std::nullopt}}, -1, 6, 0},
    {"NoBuildPhase", {}, {{"buildphase", std::nullopt}}, -1, 6, 0},
    {"NoBuildNumber", {}, {{"buildnumber", std::nullopt}}, -1, 6, 0},
    {"EmptyBuildNumber", {}, {{"buildnumber", ""}}, -1, 6, 0},
    {"NineDigitBuildNumberDoesNotFit", {}, {{"buildnumber", "123456789"}}, -1, 6, 0},
    {"NoUnique", {{"unique", std::nullopt}}, {}, -1, 8, 0},
    {"UniqueOf129Characters", {{"unique", std::string(129, 'u')}}, {}, -1, 8, 0},
    {"NoOsNameIsFine", {{"os_name", std::nullopt}}, {}, 0, 0, 602},
    {"NoProductVersionIsFine", {}, {{"productversion", std::nullopt}}, 0, 0, 602},
};

INSTANTIATE_TEST_SUITE_P(Cases, SysInfoRead, ::testing::ValuesIn(kSysCases), CaseName());

// Fixture for reads that check the record's fields. Read writes both files into the one tree and
// fills record and code, so a test can rewrite the files and read again.
class SysInfo : public ::testing::Test {
protected:
    int Read(const Overrides &info, const Overrides &version)
    {
        root.write("etc.defaults/kavoinfo.conf", Render(kInfoKeys, info));
        root.write("etc.defaults/VERSION", Render(kSysVersionKeys, version));
        return UPDTGetSysInfo(root.path().c_str(), &record, &code);
    }
    TempDir root;
    UPDT_SYS_INFO record{};
    int code = -99;
};

TEST_F(SysInfo, FillsEveryField)
{
    // A buildphase of 12 is read as a number, and the os_name override replaces the base value, so
    // each checked field is shown to come from the files.
    ASSERT_EQ(Read({{"os_name", "HXRX"}}, {{"buildphase", "12"}}), 0);
    EXPECT_EQ(record.major, 6);
    EXPECT_EQ(record.minor, 2);
    EXPECT_EQ(record.version, 602);
    EXPECT_EQ(record.buildnumber, 23739);
    EXPECT_EQ(record.buildphase, 12);
    EXPECT_STREQ(record.productversion, "6.2");
    EXPECT_STREQ(record.unique, "kavo_x86_64_ds3617");
    EXPECT_STREQ(record.os_name, "HXRX");
}

TEST_F(SysInfo, LongestTextsFitWhole)
{
    // 128 characters of unique, 32 of productversion and 8 of os_name are the longest values kept.
    // One more character makes unique an error (code 8), while productversion and os_name fall
    // back to their defaults, as the next test shows.
    const std::string unique(128, 'u');
    const std::string product(32, 'p');
    ASSERT_EQ(Read({{"unique", unique}, {"os_name", "ABCDEFGH"}}, {{"productversion", product}}), 0);
    EXPECT_EQ(record.unique, unique);
    EXPECT_EQ(record.productversion, product);
    EXPECT_STREQ(record.os_name, "ABCDEFGH");
}

TEST_F(SysInfo, UnreadableOptionalKeysFallBack)
{
    // Missing and over-long values both leave the defaults.
    ASSERT_EQ(Read({{"os_name", std::nullopt}}, {{"productversion", std::nullopt}}), 0);
    // The dropped os_name reads as the same text that the base file carries, and the dropped
    // productversion reads as empty.
    EXPECT_STREQ(record.os_name, "HXR");
    EXPECT_STREQ(record.productversion, "");

    // Cleared so that the second read's defaults must be written by the reader; otherwise they
    // could be left over from the first read, which produced the same values.
    record = UPDT_SYS_INFO{};
    ASSERT_EQ(Read({{"os_name", "ABCDEFGHI"}}, {{"productversion", std::string(33, 'p')}}), 0);
    EXPECT_STREQ(record.os_name, "HXR");
    EXPECT_STREQ(record.productversion, "");
}

TEST_F(SysInfo, MissingFiles)
{
    UPDT_SYS_INFO info{};
    int result = 0;
    // With neither file present, the failure reported is code 8 for kavoinfo.conf, so that file is
    // read before VERSION.
    EXPECT_EQ(UPDTGetSysInfo(root.path().c_str(), &info, &result), -1);
    EXPECT_EQ(result, 8);

    root.write("etc.defaults/kavoinfo.conf", Render(kInfoKeys, {}));
    EXPECT_EQ(UPDTGetSysInfo(root.path().c_str(), &info, &result), -1);
    // Once kavoinfo.conf exists, the missing VERSION is what fails, with code 6.
    EXPECT_EQ(result, 6);
}

TEST_F(SysInfo, FifoInPlaceOfAFileFailsWithoutWaiting)
{
    // Nobody ever writes to these FIFOs: a reader that opened them blocking
    // would wait for good.
    const std::string dir = root.path() + "/etc.defaults";
    std::filesystem::create_directories(dir);
    // A FIFO in place of kavoinfo.conf fails with 8, and later a FIFO in place of VERSION fails
    // with 6: the same codes a missing file gives.
    ASSERT_EQ(mkfifo((dir + "/kavoinfo.conf").c_str(), 0644), 0);
    EXPECT_EQ(UPDTGetSysInfo(root.path().c_str(), &record, &code), -1);
    EXPECT_EQ(code, 8);

    unlink((dir + "/kavoinfo.conf").c_str());
    root.write("etc.defaults/kavoinfo.conf", Render(kInfoKeys, {}));
    ASSERT_EQ(mkfifo((dir + "/VERSION").c_str(), 0644), 0);
    EXPECT_EQ(UPDTGetSysInfo(root.path().c_str(), &record, &code), -1);
    EXPECT_EQ(code, 6);
}

TEST_F(SysInfo, RootWithTrailingSlashReadsTheSameFiles)
{
    root.write("etc.defaults/kavoinfo.conf", Render(kInfoKeys, {}));
    root.write("etc.defaults/VERSION", Render(kSysVersionKeys, {}));
    // The reader joins etc.defaults onto the root as given. A doubled slash in the joined path
    // still names the same file, so the read succeeds.
    const std::string withSlash = root.path() + "/";
    ASSERT_EQ(UPDTGetSysInfo(withSlash.c_str(), &record, &code), 0);
    EXPECT_EQ(record.buildnumber, 23739);
}

// One patch-reader case: the overrides applied to VERSION and the expected return and code (9 for
// a missing unique, 7 for every other failure in the table).
struct PatchCase {
    const char *name;
    Overrides version;
    int ret;
    int code;
};

class PatchInfoRead : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchInfoRead, ResultAndCode)
{
    const PatchCase &c = GetParam();
    TempDir patch;
    patch.write("VERSION", Render(kPatchVersionKeys, c.version));
    UPDT_PATCH_INFO info{};
    int code = -99;
    ASSERT_EQ(UPDTGetPatchInfo(patch.path().c_str(), &info, &code), c.ret);
    // On success the code must still be -99, meaning the reader never wrote it.
    EXPECT_EQ(code, c.ret == 0 ? -99 : c.code);
}

// Unlike the system reader, the patch reader requires all four sizes, refuses a 128-digit size and
// accepts a letter build phase such as RC. The version rules are the same as the system reader's:
// 99 is refused and 100 accepted.
const PatchCase kPatchCases[] = {
    {"Complete", {}, 0, 0},
    {"NoUnique", {{"unique", std::nullopt}}, -1, 9},
    {"NoMajor", {{"majorversion", std::nullopt}}, -1, 7},
    {"NoMinor", {{"minorversion", std::nullopt}}, -1, 7},
    {"NoBuildPhase", {{"buildphase", std::nullopt}}, -1, 7},
    {"NoBuildNumber", {{"buildnumber", std::nullopt}}, -1, 7},
    {"NoProductVersionIsFine", {{"productversion", std::nullopt}}, 0, 0},
    {"NoExtractSize", {{"extractsize", std::nullopt}}, -1, 7},
    {"NoPackageExtractSize", {{"packageextractsize", std::nullopt}}, -1, 7},
    {"NoIndexdbExtractSize", {{"indexdbextractsize", std::nullopt}}, -1, 7},
    {"NoKavohdpackImgExtractSize", {{"kavohdpackimgextractsize", std::nullopt}}, -1, 7},
    {"SizeOf128DigitsDoesNotFit", {{"extractsize", std::string(128, '1')}}, -1, 7},
    {"BuildNumberZero", {{"buildnumber", "0"}}, -1, 7},
    {"BuildNumberNotNumeric", {{"buildnumber", "x1"}}, -1, 7},
    {"Version99Fails", {{"majorversion", "0"}, {"minorversion", "99"}}, -1, 7},
    {"Version100Passes", {{"majorversion", "1"}, {"minorversion", "0"}}, 0, 0},
    {"FiveDigitMajorDoesNotFit", {{"majorversion", "12345"}}, -1, 7},
    {"BuildPhaseLetterAccepted", {{"buildphase", "RC"}}, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, PatchInfoRead, ::testing::ValuesIn(kPatchCases), CaseName());

TEST(PatchInfo, FillsEveryFieldWithSixtyFourBitSizes)
{
    TempDir patch;
    // Minor 123 gives version 623 (6 * 100 + 23) while major and minor keep their own values. B2
    // as a build phase reads as 0, and the two sizes above 2^32 show that sizes are held in 64
    // bits.
    patch.write("VERSION", Render(kPatchVersionKeys, {{"minorversion", "123"},
                                                      {"buildphase", "B2"},
                                                      {"extractsize", "5000000000"},
                                                      {"kavohdpackimgextractsize", "9000000000000"}}));
    UPDT_PATCH_INFO info{};
    int code = 0;
    ASSERT_EQ(UPDTGetPatchInfo(patch.path().c_str(), &info, &code), 0);
    EXPECT_STREQ(info.unique, "kavo_x86_64_ds3617");
    EXPECT_STREQ(info.productversion, "6.2.1");
    EXPECT_EQ(info.major, 6);
    EXPECT_EQ(info.minor, 123);
    EXPECT_EQ(info.version, 623);
    EXPECT_EQ(info.buildphase, 0);
    EXPECT_EQ(info.buildnumber, 23824);
    EXPECT_EQ(info.extractsize, 5000000000LL);
    EXPECT_EQ(info.packageextractsize, 1024);
    EXPECT_EQ(info.indexdbextractsize, 2048);
    EXPECT_EQ(info.kavohdpackimgextractsize, 9000000000000LL);
}

TEST(PatchInfo, SizeBeyondSixtyFourBitsIsHeldAtTheLargestValue)
{
    TempDir patch;
    // Forty nines are far beyond 2^63 - 1, yet the read succeeds with the size held at the
    // maximum. Since the table refuses a 128-digit size, the limit there is on the text's length,
    // not its value.
    patch.write("VERSION", Render(kPatchVersionKeys, {{"packageextractsize", std::string(40, '9')}}));
    UPDT_PATCH_INFO info{};
    int code = 0;
    ASSERT_EQ(UPDTGetPatchInfo(patch.path().c_str(), &info, &code), 0);
    EXPECT_EQ(info.packageextractsize, std::numeric_limits<std::int64_t>::max());
}

TEST(PatchInfo, VersionFileMustBeANonEmptyReadableRegularFile)
{
    const std::string complete = Render(kPatchVersionKeys, {});
    struct FileCase {
        const char *name;
        void (*make)(const TempDir &, const std::string &);
    };
    // Each way that VERSION can be unusable gives the same -1 and code 7. Mode 0044 grants read
    // permission to group and others but not to the owner. The FIFO must fail without blocking,
    // since nothing ever writes to it.
    const FileCase cases[] = {
        {"missing", [](const TempDir &, const std::string &) {}},
        {"empty", [](const TempDir &d, const std::string &) { d.write("VERSION", ""); }},
        {"directory", [](const TempDir &d, const std::string &) { mkdir((d.path() + "/VERSION").c_str(), 0755); }},
        {"no owner-read bit",
         [](const TempDir &d, const std::string &text) { chmod(d.write("VERSION", text).c_str(), 0044); }},
        {"FIFO", [](const TempDir &d, const std::string &) { mkfifo((d.path() + "/VERSION").c_str(), 0644); }},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh directory, so a directory or FIFO left by one case cannot affect
        // the next.
        TempDir patch;
        c.make(patch, complete);
        UPDT_PATCH_INFO info{};
        int code = 0;
        EXPECT_EQ(UPDTGetPatchInfo(patch.path().c_str(), &info, &code), -1);
        EXPECT_EQ(code, 7);
    }
}

// Numbers a patch or a system record must give as plain decimal digits. A
// version number with a sign or anything else fails the record's validity
// rule, logged with the raw texts (build number, major, minor) that a person
// debugging a bad patch needs; an unpacked size (or a blank value) fails the
// read of its key. Either way with the reader's code.
struct NumberCase {
    const char *name;
    const char *key;
    const char *value;
    const char *sysLine;    // logged by the system reader (null: key not read there)
    const char *patchLine;  // logged by the patch reader
};

// Both readers log the raw texts in the order build number, major, minor. The system reader names
// the root it was given, and the patch reader names the path of the VERSION file.
#define SYS_BAD "bad buildnumber or version of system in [/]: "
#define PATCH_BAD "bad buildnumber or version of patch in [/patch/VERSION]: "
// The size cases show that the patch reader refuses a negative size even when it fits in 64 bits,
// as -9223372036854775808 does, and also refuses exponent and spaced forms. The system reader
// never reads these keys, so it still succeeds on them.
const NumberCase kNumberCases[] = {
    {"NegativeMinor", "minorversion", "-99", SYS_BAD "23739, 6, -99", PATCH_BAD "23824, 6, -99"},
    {"NegativeMajor", "majorversion", "-1", SYS_BAD "23739, -1, 2", PATCH_BAD "23824, -1, 2"},
    {"NegativeBuild", "buildnumber", "-5", SYS_BAD "-5, 6, 2", PATCH_BAD "-5, 6, 2"},
    {"SignedBuild", "buildnumber", "+23824", SYS_BAD "+23824, 6, 2", PATCH_BAD "+23824, 6, 2"},
    {"BuildWithTail", "buildnumber", "23824x", SYS_BAD "23824x, 6, 2", PATCH_BAD "23824x, 6, 2"},
    {"HexBuild", "buildnumber", "0x5d00", SYS_BAD "0x5d00, 6, 2", PATCH_BAD "0x5d00, 6, 2"},
    {"LetterBuild", "buildnumber", "abc", SYS_BAD "abc, 6, 2", PATCH_BAD "abc, 6, 2"},
    // Blank is no value at all: the key cannot be read.
    {"BlankMinor", "minorversion", " ", "fail to read minor version in ///etc.defaults/VERSION",
     "Fail to read new minor version"},
    {"NegativeExtractSize", "extractsize", "-1", nullptr, "Fail to get patch size"},
    {"SmallestPackageSize", "packageextractsize", "-9223372036854775808", nullptr, "Fail to get package size"},
    {"ExponentIndexdbSize", "indexdbextractsize", "1e3", nullptr, "Fail to get indexdb size"},
    {"SpacedKavohdpackSize", "kavohdpackimgextractsize", "4 096", nullptr, "Fail to get kavohdpack size"},
};
#undef SYS_BAD
#undef PATCH_BAD

class NumberRead : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberRead, IsRefusedWithItsLine)
{
    const NumberCase &c = GetParam();
    // All three files go into one chrooted tree. Each reader then runs inside it and hands back
    // its code as the run's result, and the log is checked afterwards.
    ChrootRun box;
    box.write("/etc.defaults/kavoinfo.conf", Render(kInfoKeys, {}));
    box.write("/etc.defaults/VERSION", Render(kSysVersionKeys, {{c.key, c.value}}));
    box.write("/patch/VERSION", Render(kPatchVersionKeys, {{c.key, c.value}}));
    const int sysCode = box.run([] {
        UPDT_SYS_INFO info{};
        int code = 0;
        // Collapses the outcome to one number: 0 on success, else the reader's code.
        return UPDTGetSysInfo("/", &info, &code) == 0 ? 0 : code;
    });
    if (c.sysLine != nullptr) {
        EXPECT_EQ(sysCode, 6);
        EXPECT_TRUE(box.logged(c.sysLine)) << c.sysLine;
    } else {
        // A key the system reader does not read leaves that reader succeeding.
        EXPECT_EQ(sysCode, 0);
    }
    const int patchCode = box.run([] {
        UPDT_PATCH_INFO info{};
        int code = 0;
        return UPDTGetPatchInfo("/patch", &info, &code) == 0 ? 0 : code;
    });
    // The patch reader reads every key in the table, so every case must make it fail with 7.
    EXPECT_EQ(patchCode, 7);
    EXPECT_TRUE(box.logged(c.patchLine)) << c.patchLine;
}

INSTANTIATE_TEST_SUITE_P(Cases, NumberRead, ::testing::ValuesIn(kNumberCases), CaseName());

// Run chrooted so that the readers' log lines can be read back, and "/" is a
// test tree.
TEST(VersionReaders, FailuresAreLoggedWithTheirPaths)
{
    ChrootRun box;
    const auto readSys = [] {
        UPDT_SYS_INFO info{};
        int code = 0;
        UPDTGetSysInfo("/", &info, &code);
        return code;
    };
    // In an empty tree the first file read, kavoinfo.conf, fails with 8, and the log line gives
    // its path as joined under the root.
    EXPECT_EQ(box.run(readSys), 8);
    EXPECT_TRUE(box.logged("fail to read company in ///etc.defaults/kavoinfo.conf"));

    box.write("/etc.defaults/kavoinfo.conf", Render(kInfoKeys, {}));
    // A zero build number and major 0 (version 2) are both bad. The log line gives the raw texts
    // 0, 0, 2.
    box.write("/etc.defaults/VERSION", Render(kSysVersionKeys, {{"buildnumber", "0"}, {"majorversion", "0"}}));
    EXPECT_EQ(box.run(readSys), 6);
    EXPECT_TRUE(box.logged("bad buildnumber or version of system in [/]: 0, 0, 2"));

    // The patch directory exists but holds no VERSION, so the log names the path of the missing
    // file.
    box.mkdirs("/patch");
    const auto readPatch = [] {
        UPDT_PATCH_INFO info{};
        int code = 0;
        UPDTGetPatchInfo("/patch", &info, &code);
        return code;
    };
    EXPECT_EQ(box.run(readPatch), 7);
    EXPECT_TRUE(box.logged("the file [/patch/VERSION]"));

    box.write("/patch/VERSION", Render(kPatchVersionKeys, {{"buildnumber", "0"}}));
    EXPECT_EQ(box.run(readPatch), 7);
    EXPECT_TRUE(box.logged("bad buildnumber or version of patch in [/patch/VERSION]: 0, 6, 2"));
}

// The running system's build number, read once for every caller with the
// caller's own limit.
TEST(CurrentBuild, ReadsTheNumberWithinTheCallersLimit)
{
    struct Case {
        const char *name;
        std::optional<std::string> version;  // nullopt: no file
        int cbBuild;
        int result;  // of the key-value reader: 1 or more read, 0 missing, -1 failed
        long build;
    };
    // cbBuild is the caller's buffer size. The 16-digit value fails against 16 bytes but reads
    // against 64, so 16 digits need more than 16 bytes. The number comes from the leading digits:
    // 7135-rc gives 7135, and abc gives 0 yet still counts as read. Every missing or failing case
    // leaves the build at 0, not at the -7 it starts from.
    const Case cases[] = {
        {"read", "buildnumber=\"42661\"\n", 16, 1, 42661},
        {"leading digits only", "buildnumber=\"7135-rc\"\n", 16, 1, 7135},
        {"no digits", "buildnumber=\"abc\"\n", 16, 1, 0},
        {"key missing", "majorversion=\"7\"\n", 16, 0, 0},
        {"no file", std::nullopt, 16, -1, 0},
        {"longer than the caller's limit", "buildnumber=\"1234567890123456\"\n", 16, -1, 0},
        {"within a larger limit", "buildnumber=\"1234567890123456\"\n", 64, 1, 1234567890123456},
    };
    for (const Case &c : cases) {
        ChrootRun box;
        if (c.version) box.write("/etc.defaults/VERSION", *c.version);
        const int cbBuild = c.cbBuild;
        const long expected = c.build;
        const int result = box.run([cbBuild, expected] {
            char szBuild[64] = {};
            long build = -7;
            const int got = UPDTCurrentBuild(szBuild, cbBuild, &build);
            // Only an int leaves the run, so the build is checked inside it. The value 100 matches
            // no expected result and so marks a wrong build.
            if (build != expected) return 100;
            // Any count above 0 becomes 1, so the table need not give exact counts.
            return got > 0 ? 1 : got;
        });
        EXPECT_EQ(result, c.result > 0 ? 1 : c.result) << c.name;
    }
}

TEST(VersionReaders, MissingArgumentsLeaveTheCodeAlone)
{
    UPDT_SYS_INFO sys{};
    UPDT_PATCH_INFO patch{};
    int code = -99;
    // A null root, record or code pointer gives -1 from either reader, and no call writes code,
    // which stays -99.
    EXPECT_EQ(UPDTGetSysInfo(nullptr, &sys, &code), -1);
    EXPECT_EQ(UPDTGetSysInfo("/", nullptr, &code), -1);
    EXPECT_EQ(UPDTGetSysInfo("/", &sys, nullptr), -1);
    EXPECT_EQ(UPDTGetPatchInfo(nullptr, &patch, &code), -1);
    EXPECT_EQ(UPDTGetPatchInfo(".", nullptr, &code), -1);
    EXPECT_EQ(UPDTGetPatchInfo(".", &patch, nullptr), -1);
    EXPECT_EQ(code, -99);
}

}  // namespace
