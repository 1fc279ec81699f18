/*
 * Tests KAVOChecksumFileSample, which takes a position, a sample and a size by pointer. It
 * measures the file, turns the stored position into an offset by subtracting the size, and sums up
 * to four bytes there. It then writes back the offset used, the sum and the size. A negative
 * position lets it choose an offset whose position plus size later reproduces the same sample. The
 * cases pin down how the offset is kept inside the file, the fixed answers for files without
 * bytes, and the errors for a file that grew, vanished or shrank.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "checksum_test_util.h"
#include "kavo/system.h"
#include "support/case_name.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"

namespace {

// Bytes 1, 2, 3, ... so every offset has a distinct sample.
std::string Counting(size_t size)
{
    // Byte i holds i + 1, so in these small files every byte differs and any window has a
    // checkable sum; the char cast wraps past 255.
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i + 1);
    return text;
}

long SumOf(const std::string &text, size_t from, size_t count)
{
    long sum = 0;
    // Bytes are read as unsigned so values above 127 add as positive numbers.
    for (size_t i = from; i < from + count; ++i) sum += static_cast<unsigned char>(text[i]);
    return sum;
}

struct SampleCase {
    const char *name;
    size_t size;
    long offset;      // requested: stored position = offset + size
    long usedOffset;  // where the four bytes are taken
};

class SampleAtPosition : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleAtPosition, ReadsUpToFourBytesAtTheOffsetKeptInsideTheFile)
{
    const SampleCase &c = GetParam();
    TempDir dir;
    const std::string text = Counting(c.size);
    const std::string path = dir.write("f", text);
    // For a 100-byte file and offset 97, the position passed in is 197.
    long position = c.offset + static_cast<long>(c.size), sample = -1, size = -1;
    ASSERT_EQ(KAVOChecksumFileSample(path.c_str(), &position, &sample, &size), 0);
    EXPECT_EQ(position, c.usedOffset);
    EXPECT_EQ(size, static_cast<long>(c.size));
    EXPECT_EQ(sample, SumOf(text, c.usedOffset, std::min<size_t>(4, c.size)));
}

// The window moves back so four bytes fit: offset 97 of 100 bytes becomes 93, and offset 2 of 5
// becomes 1; files under four bytes start at 0 and sum every byte, so ThreeBytes gives 1 + 2 + 3 =
// 6.
INSTANTIATE_TEST_SUITE_P(Offsets, SampleAtPosition,
                         ::testing::Values(SampleCase{"OneByte", 1, 0, 0}, SampleCase{"TwoBytes", 2, 1, 0},
                                           SampleCase{"ThreeBytes", 3, 2, 0}, SampleCase{"FourBytesAtZero", 4, 0, 0},
                                           SampleCase{"FourBytesNearEnd", 4, 3, 0}, SampleCase{"Middle", 100, 10, 10},
                                           SampleCase{"LastWholeWindow", 100, 96, 96},
                                           SampleCase{"TooCloseToEnd", 100, 97, 93},
                                           SampleCase{"LastByte", 100, 99, 95},
                                           SampleCase{"SmallOffsetNearEnd", 5, 2, 1},
                                           SampleCase{"ThreeFromEndOfSmallFile", 6, 3, 2}),
                         CaseName());

TEST(ChecksumFileSample, AChosenOffsetIsReproducedFromItsStoredPosition)
{
    TempDir dir;
    const std::string path = dir.write("f", Counting(37));
    for (int i = 0; i < 200; ++i) {
        long position = -1, sample = 0, size = 0;
        ASSERT_EQ(KAVOChecksumFileSample(path.c_str(), &position, &sample, &size), 0);
        ASSERT_GE(position, 0);
        // Each chosen offset leaves four whole bytes, so for 37 bytes it lies in 0..33.
        ASSERT_LE(position + 4, size);
        long again = position + size, sample2 = 0, size2 = 0;
        ASSERT_EQ(KAVOChecksumFileSample(path.c_str(), &again, &sample2, &size2), 0);
        EXPECT_EQ(again, position);
        EXPECT_EQ(sample2, sample);
    }
}

TEST(ChecksumFileSample, APositionBelowTheSizeMeansTheFileGrew)
{
    TempDir dir;
    const std::string path = dir.write("f", Counting(20));
    // 19 minus the size 20 gives offset -1.
    long position = 19, sample = 0, size = 0;
    EXPECT_EQ(KAVOChecksumFileSample(path.c_str(), &position, &sample, &size), KAVO_ERR_POSITION);
}

TEST(ChecksumFileSample, ASymbolicLinkIsNotReadAndSamplesItsOffset)
{
    TempDir dir;
    dir.write("target", "contents");
    const std::string link = dir.path() + "/link";
    ASSERT_EQ(symlink("target", link.c_str()), 0);
    // The link itself is measured, and its size is the length of the name it holds.
    long position = 4 + 6, sample = 0, size = 0;  // "target" is 6 bytes long
    ASSERT_EQ(KAVOChecksumFileSample(link.c_str(), &position, &sample, &size), 0);
    EXPECT_EQ(size, 6);
    EXPECT_EQ(position, 4);
    EXPECT_EQ(sample, 4);
}

TEST(ChecksumFileSample, FilesWithoutBytesGiveFixedAnswers)
{
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo", block = dir.path() + "/block", empty = dir.write("empty", "");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Making a block device with mknod needs privilege.
    ASSERT_EQ(mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
    struct Case {
        std::string path;
        long position, sample;
    } cases[] = {{block, 117, 2552}, {"/dev/null", 130, 1814}, {fifo, 51, 1824}, {empty, 0, 2767}};
    for (const auto &c : cases) {
        // The 999 passed in is replaced by the fixed position each kind of file gets, and the size
        // comes back 0 for all four.
        long position = 999, sample = 0, size = -1;
        ASSERT_EQ(KAVOChecksumFileSample(c.path.c_str(), &position, &sample, &size), 0) << c.path;
        EXPECT_EQ(position, c.position) << c.path;
        EXPECT_EQ(sample, c.sample) << c.path;
        EXPECT_EQ(size, 0) << c.path;
    }
}

TEST(ChecksumFileSample, AMissingFileFailsItsStatusQuery)
{
    TempDir dir;
    long position = -1, sample = 0, size = 0;
    EXPECT_EQ(KAVOChecksumFileSample((dir.path() + "/none").c_str(), &position, &sample, &size), ERR_STAT);
}

TEST(ChecksumFileSample, AFileThatShrankBelowItsOffsetCannotBeRead)
{
    TempDir dir;
    const std::string path = dir.write("f", Counting(10));
    // 160 minus the present size 10 leaves offset 150, past the file's end.
    long position = 60 + 100, sample = 0, size = 0;  // written when it had 100 bytes
    EXPECT_EQ(KAVOChecksumFileSample(path.c_str(), &position, &sample, &size), ERR_READ);
}

}  // namespace
