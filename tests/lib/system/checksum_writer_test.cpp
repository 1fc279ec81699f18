/*
 * Tests how entry lines and whole manifests are produced. KAVOChecksumToolLineGet gives the
 * checksum tool's "checksum size name" words for one file, and KAVOChecksumEntryLineGet appends
 * the position and sample to them. KAVOChecksumManifestWrite joins entries in the given order,
 * with an optional sums trailer. The in-process checksum (KAVO_CHECKSUM_IN_PROCESS) must give the
 * tool's line byte for byte. Each writer must refuse names a manifest cannot hold or the verifier
 * would refuse, and on failure any old manifest stays in place.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "checksum_test_util.h"
#include "kavo/system.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"

namespace {

// Splits on any whitespace and drops the trailing newline, so an entry line yields five words.
std::vector<std::string> Words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

TEST(ChecksumEntryLine, IsTheToolLineThenPositionPlusSizeAndTheSample)
{
    TempDir dir;
    dir.write("vmlinux", std::string(1000, 'k') + "tail");
    const std::string line = Entry(dir.path(), "vmlinux");
    ASSERT_EQ(line.back(), '\n');
    const auto words = Words(line);
    ASSERT_EQ(words.size(), 5u) << line;
    // The checksum tool's own words for the file, then the name.
    char tool[KAVO_CHECKSUM_LINE_MAX + 1];
    ASSERT_EQ(KAVOChecksumToolLineGet(dir.path().c_str(), "vmlinux", tool, sizeof(tool)), 0);
    // The prefix up to the third space must equal the tool line, so the entry adds nothing between
    // the tool's words and the position.
    EXPECT_EQ(line.substr(0, line.find(' ', line.find(' ', line.find(' ') + 1) + 1)), tool);
    EXPECT_EQ(words[1], "1004");
    EXPECT_EQ(words[2], "vmlinux");
    const long position = std::stol(words[3]);
    // The position lies in [size, 2 * size), which for this 1004-byte file is 1004 up to 2007.
    EXPECT_GE(position, 1004);
    EXPECT_LT(position, 2008);
    long again = position, sample = 0, size = 0;
    // Recomputing the sample from the recorded position must reproduce the recorded sample.
    ASSERT_EQ(KAVOChecksumFileSample((dir.path() + "/vmlinux").c_str(), &again, &sample, &size), 0);
    EXPECT_EQ(std::to_string(sample), words[4]);
}

TEST(ChecksumToolLine, RunsTheToolOnTheNameInsideTheDirectoryAndComesBack)
{
    TempDir dir, elsewhere;
    dir.write("rd.gz", "ramdisk");
    // The current directory is moved away from the patch, so a relative lookup of rd.gz would miss
    // it. The call must still find the file and leave the working directory where it was.
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
    char line[KAVO_CHECKSUM_LINE_MAX + 1];
    ASSERT_EQ(KAVOChecksumToolLineGet(dir.path().c_str(), "rd.gz", line, sizeof(line)), 0);
    // zlib's crc32 of "ramdisk"
    EXPECT_STREQ(line, "1772188513 7 rd.gz");
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(std::string(cwd), elsewhere.path());
    ASSERT_EQ(chdir("/"), 0);
}

TEST(ChecksumToolLine, FilesTheToolDoesNotReadGetTheVerifiersReference)
{
    TempDir dir;
    ASSERT_EQ(symlink("some/target", (dir.path() + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
    char line[KAVO_CHECKSUM_LINE_MAX + 1];
    ASSERT_EQ(KAVOChecksumToolLineGet(dir.path().c_str(), "link", line, sizeof(line)), 0);
    // The link line is checksum 0 and size 11, the length of the target text "some/target"; the
    // FIFO gets "0 0".
    EXPECT_STREQ(line, "0 11 link");
    ASSERT_EQ(KAVOChecksumToolLineGet(dir.path().c_str(), "fifo", line, sizeof(line)), 0);
    EXPECT_STREQ(line, "0 0 fifo");
}

TEST(ChecksumToolLine, RefusesWhatAManifestCannotHold)
{
    TempDir dir;
    dir.write("two words", "x");
    dir.write("-o", "x");
    dir.write("ok", "x");
    char line[KAVO_CHECKSUM_LINE_MAX + 1];
    const std::string tooLong(256, 'n');
    struct Case {
        const char *name;
        int expected;
    } cases[] = {{"two words", ERR_BAD_PARAMETER},
                 {"-o", ERR_BAD_PARAMETER},
                 {"", ERR_BAD_PARAMETER},
                 {tooLong.c_str(), ERR_BAD_PARAMETER},
                 {"absent", ERR_STAT}};
    // Names with a space or a leading "-", the empty name and a 256-character name are refused on
    // the name alone, even though the first two files exist. A well-formed absent name gets
    // ERR_STAT.
    for (const auto &c : cases) {
        EXPECT_EQ(KAVOChecksumToolLineGet(dir.path().c_str(), c.name, line, sizeof(line)), c.expected) << c.name;
    }
    char small[6];
    EXPECT_EQ(KAVOChecksumToolLineGet(dir.path().c_str(), "ok", small, sizeof(small)), ERR_BUFFER_TOO_SMALL);
}

// An entry for the manifest itself, under any of its names, describes a file
// the write then replaces: refused, and the old manifest stays.
TEST(ChecksumManifestWrite, RefusesTheManifestAsAnEntry)
{
    TempDir dir;
    dir.write("a", "aaaa");
    WriteManifest(dir, "old manifest\n");
    // hardlink is a second name for the manifest's own file.
    ASSERT_EQ(::link((dir.path() + "/" + KAVO_CHECKSUM_FILE).c_str(), (dir.path() + "/hardlink").c_str()), 0);
    for (const char *self : {KAVO_CHECKSUM_FILE, "./checksum.kavo", "hardlink"}) {
        const char *names[] = {"a", self};
        // failed starts at -2 so the test can tell it was set; 1 is the index of the refused name
        // in names.
        int failed = -2;
        EXPECT_EQ(KAVOChecksumManifestWriteEx(dir.path().c_str(), names, 2, 1, &failed, KAVO_CHECKSUM_IN_PROCESS),
                  ERR_BAD_PARAMETER)
            << self;
        EXPECT_EQ(failed, 1) << self;
        EXPECT_EQ(readFile(dir.path() + "/" + KAVO_CHECKSUM_FILE), "old manifest\n") << self;
    }
    // A symbolic link to it is held to its own length, which the write does not change.
    ASSERT_EQ(::symlink(KAVO_CHECKSUM_FILE, (dir.path() + "/symlink").c_str()), 0);
    const char *linked[] = {"a", "symlink"};
    // Writing with the symlink as an entry succeeds, and the written manifest verifies.
    EXPECT_EQ(KAVOChecksumManifestWriteEx(dir.path().c_str(), linked, 2, 1, nullptr, KAVO_CHECKSUM_IN_PROCESS), 0);
    EXPECT_EQ(KAVOChecksumVerifyReportEx(dir.path().c_str(), nullptr, KAVO_CHECKSUM_IN_PROCESS), 0);
}

// The verifier takes a directory and name joined up to 255 characters; the
// writer must refuse one character more, or its manifest never verifies.
TEST(ChecksumManifestWrite, ANameFitsWhenItsPathFitsTheVerifier)
{
    TempDir dir;
    // fits is sized so that dir + "/" + fits is exactly KAVO_CHECKSUM_PATH_MAX characters long.
    // For a 20-character directory path and a limit of 255, fits would be 234 characters, and over
    // is one character longer.
    const std::string fits(KAVO_CHECKSUM_PATH_MAX - dir.path().size() - 1, 'f');
    const std::string over = fits + "o";
    // Keeps the name itself within 255 characters, so any refusal comes from the joined length.
    ASSERT_LE(over.size(), 255u);
    dir.write(fits, "fits");
    dir.write(over, "one over");

    const char *fitting[] = {fits.c_str()};
    EXPECT_EQ(KAVOChecksumManifestWriteEx(dir.path().c_str(), fitting, 1, 1, nullptr, KAVO_CHECKSUM_IN_PROCESS), 0);
    EXPECT_EQ(KAVOChecksumVerifyReportEx(dir.path().c_str(), nullptr, KAVO_CHECKSUM_IN_PROCESS), 0);

    const char *overlong[] = {over.c_str()};
    int nFailed = -2;
    EXPECT_EQ(KAVOChecksumManifestWriteEx(dir.path().c_str(), overlong, 1, 1, &nFailed, KAVO_CHECKSUM_IN_PROCESS),
              ERR_BAD_PARAMETER);
    // nFailed 0 points at the first and only name.
    EXPECT_EQ(nFailed, 0);
    char line[KAVO_CHECKSUM_LINE_MAX + 1];
    // The tool-line getter applies the same joined-length limit.
    EXPECT_EQ(KAVOChecksumToolLineGet(dir.path().c_str(), over.c_str(), line, sizeof(line)), ERR_BAD_PARAMETER);
}

// The checksum computed in-process is the tool's: the same line, byte for
// byte, for every kind of file a patch holds.
TEST(ChecksumToolLine, ComputedInProcessIsTheToolsLine)
{
    TempDir dir;
    std::string everyByte;
    // Three rounds of every byte value, 768 bytes in all.
    for (int i = 0; i < 3 * 256; ++i) everyByte += static_cast<char>(i);
    // Larger than the read chunks of both, with no repeating pattern.
    std::string big(600 * 1024 + 7, '\0');
    uint32_t x = 12345;
    // A linear congruential step; keeping the top byte of each state fills the buffer without a
    // short repeating pattern.
    for (char &c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    dir.write("empty", "");
    dir.write("one", "x");
    dir.write("four", "wxyz");
    dir.write("every-byte.bin", everyByte);
    dir.write("hda1+big@7.1", big);
    ASSERT_EQ(symlink("hda1+big@7.1", (dir.path() + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
    // The link and FIFO lines are compared as well, so both routes must agree on their references.
    for (const char *name : {"empty", "one", "four", "every-byte.bin", "hda1+big@7.1", "link", "fifo"}) {
        char tool[KAVO_CHECKSUM_LINE_MAX + 1], here[KAVO_CHECKSUM_LINE_MAX + 1];
        ASSERT_EQ(KAVOChecksumToolLineGet(dir.path().c_str(), name, tool, sizeof(tool)), 0) << name;
        ASSERT_EQ(KAVOChecksumToolLineGetEx(dir.path().c_str(), name, here, sizeof(here), KAVO_CHECKSUM_IN_PROCESS), 0)
            << name;
        EXPECT_STREQ(here, tool) << name;
    }
    // The standard CRC-32 check value, whatever tool the machine has.
    dir.write("check", "123456789");
    char line[KAVO_CHECKSUM_LINE_MAX + 1];
    ASSERT_EQ(KAVOChecksumToolLineGetEx(dir.path().c_str(), "check", line, sizeof(line), KAVO_CHECKSUM_IN_PROCESS), 0);
    EXPECT_STREQ(line, "3421780262 9 check");
}

TEST(ChecksumToolLine, InProcessRefusals)
{
    TempDir dir;
    dir.write("ok", "x");
    ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0755), 0);
    char line[KAVO_CHECKSUM_LINE_MAX + 1];
    struct Case {
        const char *name;
        int flags;
        int expected;
    } cases[] = {
        {"sub", KAVO_CHECKSUM_IN_PROCESS, ERR_READ},  // the tool fails on it with 0x8100
        {"absent", KAVO_CHECKSUM_IN_PROCESS, ERR_STAT},
        {"-o", KAVO_CHECKSUM_IN_PROCESS, ERR_BAD_PARAMETER},
        {"ok", 0x2, ERR_BAD_PARAMETER},
    };
    // A directory gives ERR_READ in-process, and the flag value 0x2 is refused with
    // ERR_BAD_PARAMETER.
    for (const auto &c : cases) {
        EXPECT_EQ(KAVOChecksumToolLineGetEx(dir.path().c_str(), c.name, line, sizeof(line), c.flags), c.expected)
            << c.name;
    }
    const char *names[] = {"ok"};
    // The manifest writer and the verifier also refuse the flag value 0x4.
    EXPECT_EQ(KAVOChecksumManifestWriteEx(dir.path().c_str(), names, 1, 0, nullptr, 0x4), ERR_BAD_PARAMETER);
    EXPECT_EQ(KAVOChecksumVerifyReportEx(dir.path().c_str(), nullptr, 0x4), ERR_BAD_PARAMETER);
}

TEST(ChecksumManifestWrite, WritesOneLinePerNameInOrderAndTheTrailerSums)
{
    TempDir dir;
    dir.write("b", "bbbbbbbb");
    dir.write("a", "aaaa");
    const char *names[] = {"b", "a"};
    // Names are given as b then a, and the manifest must keep that order rather than sort it.
    ASSERT_EQ(KAVOChecksumManifestWrite(dir.path().c_str(), names, 2, 1, nullptr), 0);
    std::istringstream in(readFile(dir.path() + "/" + KAVO_CHECKSUM_FILE));
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(Words(line));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0][2], "b");
    EXPECT_EQ(lines[1][2], "a");
    const auto sum = [&](size_t field) {
        return std::to_string(std::stol(lines[0][field]) + std::stol(lines[1][field]));
    };
    // Trailer: "#", "Kavocksum", the total size 8 + 4 = 12, then the sums of the position and
    // sample fields.
    EXPECT_EQ(lines[2], (std::vector<std::string>{"#", "Kavocksum", "12", sum(3), sum(4)}));
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/" + KAVO_CHECKSUM_FILE).c_str(), &st), 0);
    // Permission bits of the written manifest must be 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(ChecksumManifestWrite, AFailedEntryLeavesTheOldManifestAndNamesTheEntry)
{
    TempDir dir;
    dir.write("a", "aaaa");
    WriteManifest(dir, "old manifest\n");
    const char *names[] = {"a", "missing"};
    int failed = -2;
    // The second name is missing, so the result is ERR_STAT, failed is set to 1, and the old
    // manifest is left untouched.
    EXPECT_EQ(KAVOChecksumManifestWrite(dir.path().c_str(), names, 2, 0, &failed), ERR_STAT);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(readFile(dir.path() + "/" + KAVO_CHECKSUM_FILE), "old manifest\n");
    // An empty directory string is refused even with one valid name.
    EXPECT_EQ(KAVOChecksumManifestWrite("", names, 1, 0, nullptr), KAVO_ERR_NO_DIR);
}

}  // namespace
