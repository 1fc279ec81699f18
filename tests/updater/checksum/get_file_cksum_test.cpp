/*
 * Checks UPDTGetFileCksum, which runs the checksum tool at /usr/bin/cksum on a path and copies the
 * first two words it prints, the checksum and the size, into the caller's buffers. The real tool
 * is used for known content and for a file name full of shell syntax. For the other outcomes, a
 * shell script is bind-mounted over /usr/bin/cksum inside RunWithPrivateSyslog. The mount and the
 * logged lines stay in that run, and the test reads only its exit code and log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "hardware/updater_checksum.h"
#include "support/case_name.h"
#include "support/private_mounts.h"
#include "support/private_syslog.h"
#include "support/temp_dir.h"

namespace {

TEST(GetFileCksum, CopiesTheToolsChecksumAndSizeWords)
{
    TempDir dir;
    const std::string path = dir.write("image", "hello\n");
    char szCksum[UPDT_CKSUM_WORD_SIZE], szSize[UPDT_CKSUM_WORD_SIZE];
    ASSERT_EQ(UPDTGetFileCksum(path.c_str(), szCksum, szSize), 0);
    EXPECT_STREQ(szCksum, "3015617425");  // the POSIX CRC of "hello\n"
    EXPECT_STREQ(szSize, "6");
}

TEST(GetFileCksum, APathIsNeverReadByAShell)
{
    TempDir dir;
    const std::string name = "$(touch pwned) a;touch pwned2 `touch pwned3`";
    const std::string path = dir.write(name, "hello\n");
    // Changing into the temporary directory means any file a shell would create from the name's
    // substitutions lands where the relative fileExists checks look.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    char szCksum[UPDT_CKSUM_WORD_SIZE], szSize[UPDT_CKSUM_WORD_SIZE];
    EXPECT_EQ(UPDTGetFileCksum(path.c_str(), szCksum, szSize), 0);
    EXPECT_STREQ(szCksum, "3015617425");
    for (const char *planted : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(fileExists(planted)) << planted;
    // Going back to the root keeps later tests from running inside a directory that TempDir
    // removes.
    ASSERT_EQ(chdir("/"), 0);
}

// What the checksum tool printed, and what the caller gets.
struct ToolCase {
    const char *name;
    const char *script;  // body of a shell script standing in for the tool
    int result;
    const char *logged;                            // a line that must have been logged, or null
    const char *cksum = nullptr, *size = nullptr;  // the words copied on success
};

class GetFileCksumTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(GetFileCksumTool, ResultAndLog)
{
    const ToolCase &c = GetParam();
    TempDir dir;
    const std::string tool = dir.write("tool", std::string("#!/bin/sh\n") + c.script + "\n");
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    const std::string file = dir.write("image", "x");
    const PrivateSyslogRun run = RunWithPrivateSyslog([&] {
        try {
            BindMount(tool, "/usr/bin/cksum");
        } catch (const std::exception &) {
            // Codes 100 to 102 differ from 0 and 1, so a failed mount or a wrong buffer makes the
            // exit-code check below fail.
            return 100;
        }
        // Both buffers start as a known word, so a failed call can be shown to have written
        // neither of them, not even partly.
        char szCksum[UPDT_CKSUM_WORD_SIZE] = "untouched", szSize[UPDT_CKSUM_WORD_SIZE] = "untouched";
        const int result = UPDTGetFileCksum(file.c_str(), szCksum, szSize);
        // A failure leaves both buffers as they were.
        if (result != 0 && (std::strcmp(szCksum, "untouched") != 0 || std::strcmp(szSize, "untouched") != 0)) {
            return 101;
        }
        if (result == 0 && (std::strcmp(szCksum, c.cksum) != 0 || std::strcmp(szSize, c.size) != 0)) return 102;
        return result == 0 ? 0 : 1;
    });
    // The run reports only success or failure, so an expected result of -1 shows up as exit code
    // 1.
    EXPECT_EQ(run.exitCode, c.result == 0 ? 0 : 1);
    if (c.logged != nullptr) {
        EXPECT_NE(run.find(c.logged), nullptr) << c.logged;
    }
}

// Words may be split by any run of blanks and tabs, and a third word is ignored. A 15-character
// word is copied whole while 16 characters fail. A nonzero exit of the tool fails even when two
// words were printed.
INSTANTIATE_TEST_SUITE_P(
    Outputs, GetFileCksumTool,
    ::testing::Values(ToolCase{"TwoWords", "echo 123 45 \"$1\"", 0, nullptr, "123", "45"},
                      ToolCase{"FifteenCharacterWords", "echo 123456789012345 '\t'  987654321098765", 0, nullptr,
                               "123456789012345", "987654321098765"},
                      ToolCase{"NoOutput", "exit 0", -1, "Fail to get checksum, err="},
                      ToolCase{"OneWord", "echo 123", -1, "Fail to get file size, err="},
                      ToolCase{"SixteenCharacterChecksum", "echo 1234567890123456 5", -1, "Fail to get checksum, err="},
                      ToolCase{"SixteenCharacterSize", "echo 5 1234567890123456", -1, "Fail to get file size, err="},
                      ToolCase{"ToolFailed", "echo 1 2; exit 1", -1, "Fail to get checksum, err="}),
    CaseName());

TEST(GetFileCksum, MissingArguments)
{
    char szCksum[UPDT_CKSUM_WORD_SIZE], szSize[UPDT_CKSUM_WORD_SIZE];
    EXPECT_EQ(UPDTGetFileCksum(nullptr, szCksum, szSize), -1);
    EXPECT_EQ(UPDTGetFileCksum("/dev/null", nullptr, szSize), -1);
    EXPECT_EQ(UPDTGetFileCksum("/dev/null", szCksum, nullptr), -1);
}

}  // namespace
