/*
 * Tests the library's last-error record (code, source line, source file) using VLIBCErrorLogSet,
 * which appends one line of text to a file. A failure overwrites the record, and a later success
 * leaves it as the last failure set it. StartsEmpty depends on running first, because the record
 * lives across tests in one process.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "vlibc/error.h"

namespace {

// Must run first in this executable: nothing has failed yet.
TEST(ErrorState, StartsEmpty)
{
    EXPECT_EQ(VLIBCErrGet(), 0);
    EXPECT_EQ(VLIBCErrorGetLine(), 0);
    EXPECT_EQ(VLIBCErrorGetFile(), nullptr);
}

TEST(ErrorState, LastFailureWinsAndSuccessKeepsIt)
{
    TempDir dir;
    // A null path fails; the line recorded for it is kept to show that the next failure overwrites
    // it.
    ASSERT_EQ(VLIBCErrorLogSet(nullptr, "x"), -1);
    const int firstLine = VLIBCErrorGetLine();
    // The parent directories do not exist, so the open fails and replaces both the code and the
    // line.
    ASSERT_EQ(VLIBCErrorLogSet((dir.path() + "/missing/dir/log").c_str(), "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_OPEN);
    EXPECT_NE(VLIBCErrorGetLine(), firstLine);
    // The file name is relative to the library's source root.
    EXPECT_STREQ(VLIBCErrorGetFile(), "error_log_set.cpp");

    ASSERT_EQ(VLIBCErrorLogSet((dir.path() + "/ok").c_str(), "x"), 0);
    // This call succeeds, yet the earlier ERR_OPEN is still reported.
    EXPECT_EQ(VLIBCErrGet(), ERR_OPEN);
}

TEST(ErrorLogSet, CreatesThenAppendsLines)
{
    TempDir dir;
    const std::string path = dir.path() + "/history.log";
    // The first call creates the file; each call appends the text and a newline.
    ASSERT_EQ(VLIBCErrorLogSet(path.c_str(), "first"), 0);
    EXPECT_EQ(readFile(path), "first\n");
    ASSERT_EQ(VLIBCErrorLogSet(path.c_str(), "second line"), 0);
    EXPECT_EQ(readFile(path), "first\nsecond line\n");
}

TEST(ErrorLogSet, NullTextCreatesNothing)
{
    TempDir dir;
    const std::string path = dir.path() + "/log";
    // Null text is rejected as a bad parameter before any file is opened, so the path is never
    // created.
    EXPECT_EQ(VLIBCErrorLogSet(path.c_str(), nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_FALSE(fileExists(path));
}

TEST(ErrorLogSet, DirectoryPathIsOpenError)
{
    TempDir dir;
    // A directory cannot be opened as the log file, which counts as an open error.
    EXPECT_EQ(VLIBCErrorLogSet(dir.path().c_str(), "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_OPEN);
}

}  // namespace
