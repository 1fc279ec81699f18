// VLIBCExeclTo: a program's standard output redirected in code, as "> file"
// and ">> file" would, without following what another user put at the name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"
#include "vlibc/error.h"
#include "vlibc/proc.h"

namespace {

// Writes one line to each output and exits with 4.
constexpr const char *kScript = "echo out; echo err >&2; exit 4";

TEST(ExeclTo, TruncateReplacesAndAppendAddsOnlyTheStandardOutput)
{
    struct Case {
        const char *name;
        int outMode;
        const char *szBefore;  // null: no file yet
        const char *szAfter;
    };
    // Only "out" reaches the file; the script's stderr line and its exit code do not, and
    // truncating leaves no tail of the longer text.
    const Case cases[] = {
        {"truncate a longer file", VLIBC_OUT_TRUNCATE, "an older and longer text\n", "out\n"},
        {"truncate creates", VLIBC_OUT_TRUNCATE, nullptr, "out\n"},
        {"append", VLIBC_OUT_APPEND, "old\n", "old\nout\n"},
        {"append creates", VLIBC_OUT_APPEND, nullptr, "out\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string path = dir.path() + "/out";
        if (c.szBefore != nullptr) writeFile(path, c.szBefore);
        // VLIBCExeclTo returns the program's own status, 4 here, just as VLIBCExecl does.
        EXPECT_EQ(VLIBCExeclTo(path.c_str(), c.outMode, "/bin/sh", VLIBC_FORK_OPTS_COPY, "-c", kScript, nullptr), 4)
            << c.name;
        EXPECT_EQ(readFile(path), c.szAfter) << c.name;
    }
}

TEST(ExeclTo, TheOutputSurvivesEveryWayTheChildIsPrepared)
{
    // Closing every descriptor from 3 up, on the posix_spawn path and on the
    // fork path (owner's credentials), leaves the redirected output in place.
    const int optionSets[] = {
        0,
        VLIBC_FORK_OPTS_COPY,
        VLIBC_FORK_OPTS_DEFAULT | VLIBC_FORK_CLOSE_FDS,
        VLIBC_FORK_CLOSE_FDS | VLIBC_EXEC_OWNER_CREDS,
    };
    for (const int options : optionSets) {
        TempDir dir;
        const std::string path = dir.path() + "/out";
        // /bin/echo writes hello and a line feed; APPEND on a name that does not exist yet creates
        // the file.
        EXPECT_EQ(VLIBCExeclTo(path.c_str(), VLIBC_OUT_APPEND, "/bin/echo", options, "hello", nullptr), 0) << options;
        EXPECT_EQ(readFile(path), "hello\n") << options;
    }
}

TEST(ExeclTo, WhatIsNotARegularFileOfOneNameIsNeverWrittenAndNothingRuns)
{
    struct Case {
        const char *name;
        void (*plant)(const std::string &dir, const std::string &path);
    };
    // Each planter puts something other than a regular file with a single name at the output path;
    // victim is what a followed name would reach.
    const Case cases[] = {
        {"link to a file",
         [](const std::string &dir, const std::string &path) {
             writeFile(dir + "/victim", "keep\n");
             ASSERT_EQ(symlink((dir + "/victim").c_str(), path.c_str()), 0);
         }},
        {"dangling link",
         [](const std::string &dir, const std::string &path) {
             // The link points at victim, which is never made; opening through the link would
             // create it.
             ASSERT_EQ(symlink((dir + "/victim").c_str(), path.c_str()), 0);
         }},
        {"second name of a file",
         [](const std::string &dir, const std::string &path) {
             writeFile(dir + "/victim", "keep\n");
             // A hard link gives victim a second name, so writing to out would change victim.
             ASSERT_EQ(link((dir + "/victim").c_str(), path.c_str()), 0);
         }},
        {"FIFO without a reader",
         [](const std::string &, const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"directory", [](const std::string &, const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
    };
    for (const Case &c : cases) {
        for (const int outMode : {VLIBC_OUT_TRUNCATE, VLIBC_OUT_APPEND}) {
            TempDir dir;
            const std::string path = dir.path() + "/out";
            const std::string ran = dir.path() + "/ran";
            c.plant(dir.path(), path);
            // Must give -1 with ERR_OPEN, and touch must never run, so ran stays absent.
            EXPECT_EQ(VLIBCExeclTo(path.c_str(), outMode, "/bin/touch", VLIBC_FORK_OPTS_COPY, ran.c_str(), nullptr), -1)
                << c.name;
            EXPECT_EQ(VLIBCErrGet(), ERR_OPEN) << c.name;
            EXPECT_NE(access(ran.c_str(), F_OK), 0) << c.name << ": the program ran";
            struct stat st;
            // Where victim exists it must still read keep; where it never existed, as behind the
            // dangling link, stat must fail with ENOENT.
            if (stat((dir.path() + "/victim").c_str(), &st) == 0) {
                EXPECT_EQ(readFile(dir.path() + "/victim"), "keep\n") << c.name;
            } else {
                EXPECT_EQ(errno, ENOENT) << c.name << ": nothing is made through a dangling link";
            }
        }
    }
}

TEST(ExeclTo, BadArgumentsAreRefused)
{
    TempDir dir;
    const std::string path = dir.path() + "/out";
    // A null path, an out mode of 2 and a null program are each refused with ERR_BAD_PARAMETER.
    EXPECT_EQ(VLIBCExeclTo(nullptr, VLIBC_OUT_TRUNCATE, "/bin/true", 0, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VLIBCExeclTo(path.c_str(), 2, "/bin/true", 0, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VLIBCExeclTo(path.c_str(), VLIBC_OUT_TRUNCATE, nullptr, 0, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    // None of the refused calls creates the output file.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
