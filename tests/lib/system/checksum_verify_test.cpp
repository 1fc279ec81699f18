/*
 * Exercises the manifest verifier against patch directories built for each test. The fixture fills
 * a temp directory with regular files, an empty file, a symbolic link and a FIFO. Each test writes
 * a manifest through the helpers in checksum_test_util.h, then calls KAVOChecksumVerify or one of
 * its Report variants. Entry lines come either from the writer (Entry) or are built with a chosen
 * sample offset (EntryAt), so a later edit to a file has a known effect on the result.
 * Parameterized cases run each change through both the checksum tool and the in-process checksum,
 * and further tests cover malformed lines, names that leave the directory, and whatever is found
 * at the fixed reference path KAVO_CHECKSUM_TMP_PATH.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "checksum_test_util.h"
#include "kavo/system.h"
#include "support/case_name.h"
#include "support/planted_path.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"

namespace {

// Builds size bytes that cycle through 26 letters starting at first, so Bytes(3) is "abc".
// Bytes(300, 'b') has the same length as Bytes(300) but differs from it at every index, which
// ChecksumVerifyBadInput relies on.
std::string Bytes(size_t size, char first = 'a')
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 26);
    return text;
}

// A patch directory with files of several kinds and a manifest the writer made.
class ChecksumVerify : public ::testing::Test {
protected:
    // The files cover the kinds the verifier handles: a 5000-byte file, files of one to four
    // bytes, an empty file, a link whose target text "zImage" is 6 bytes long, and a FIFO. A
    // failed ASSERT here stops the test before its body runs.
    void SetUp() override
    {
        dir.write("zImage", Bytes(5000));
        dir.write("one", "x");
        dir.write("two", "xy");
        dir.write("three", "xyz");
        dir.write("four", "wxyz");
        dir.write("empty", "");
        ASSERT_EQ(symlink("zImage", (dir.path() + "/link").c_str()), 0);
        ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
    }

    // Uses default flags, the route that runs the checksum tool and leaves a reference at
    // KAVO_CHECKSUM_TMP_PATH. Tests that need the in-process route call KAVOChecksumVerifyReportEx
    // with KAVO_CHECKSUM_IN_PROCESS instead.
    int verify() { return KAVOChecksumVerify(dir.path().c_str()); }
    // The manifest's text with the writer's lines for the names.
    std::string entries(const std::vector<std::string> &names)
    {
        std::string text;
        // Lines come out in the order of names, and each Entry result carries its own newline.
        for (const auto &name : names) text += Entry(dir.path(), name);
        return text;
    }
    std::string path(const std::string &name) const { return dir.path() + "/" + name; }

    TempDir dir;
};

TEST_F(ChecksumVerify, AManifestTheWriterMadeVerifiesWithAndWithoutTrailer)
{
    const std::vector<const char *> names = {"zImage", "one", "two", "three", "four", "empty", "link", "fifo"};
    // The same manifest path is written twice, first with trailer 0 and then with trailer 1, so
    // both a bare entry list and one ending in the sums trailer must verify. The link and FIFO
    // lines check that the writer's references for non-regular files match the verifier's. On
    // failure the manifest text is printed.
    for (const int trailer : {0, 1}) {
        ASSERT_EQ(KAVOChecksumManifestWrite(dir.path().c_str(), names.data(), static_cast<int>(names.size()), trailer,
                                            nullptr),
                  0);
        EXPECT_EQ(verify(), 0) << readFile(path(KAVO_CHECKSUM_FILE));
    }
}

TEST_F(ChecksumVerify, ALastLineWithoutNewlineVerifies)
{
    std::string text = entries({"one", "zImage"});
    // pop_back drops the final "\n" of the zImage line, leaving the last line unterminated.
    text.pop_back();
    WriteManifest(dir, text);
    EXPECT_EQ(verify(), 0);
}

TEST_F(ChecksumVerify, ASymbolicLinkIsHeldToItsOwnLengthAndOffset)
{
    WriteManifest(dir, "0 6 link 8 2\n");  // "zImage" is 6 bytes: offset 2
    EXPECT_EQ(verify(), 0);
    // The default route leaves its reference for the link at KAVO_CHECKSUM_TMP_PATH, holding just
    // the checksum and size fields "0 6" without the name.
    EXPECT_EQ(readFile(KAVO_CHECKSUM_TMP_PATH), "0 6\n");

    // Only the sample field changes, from 2 to 3, so matching checksum, size and position is not
    // enough to pass.
    WriteManifest(dir, "0 6 link 8 3\n");
    EXPECT_EQ(verify(), KAVO_ERR_MISMATCH);
}

TEST_F(ChecksumVerify, TheTrailerMustCarryTheExactSums)
{
    const std::string body = EntryAt(dir.path(), "zImage", 100) + EntryAt(dir.path(), "four", 0);
    // sizes 5000 + 4; positions 5100 + 4; samples of the two windows
    long p1 = 5100, s1 = 0, z1 = 0, p2 = 4, s2 = 0, z2 = 0;
    // The samples are recomputed here from the same starting positions EntryAt used, offset plus
    // size (100 + 5000 and 0 + 4). That makes s1 + s2 equal to the sum of the two entries' sample
    // fields.
    ASSERT_EQ(KAVOChecksumFileSample(path("zImage").c_str(), &p1, &s1, &z1), 0);
    ASSERT_EQ(KAVOChecksumFileSample(path("four").c_str(), &p2, &s2, &z2), 0);
    const long samples = s1 + s2;
    struct Case {
        std::string trailer;
        int expected;
    } cases[] = {
        {"# Kavocksum 5004 5104 " + std::to_string(samples) + "\n", 0},
        {"#Kavocksum\t5004\t5104\t" + std::to_string(samples) + "\n", 0},
        {"# Kavocksum 5005 5104 " + std::to_string(samples) + "\n", KAVO_ERR_MISMATCH},
        {"# Kavocksum 5004 5103 " + std::to_string(samples) + "\n", KAVO_ERR_MISMATCH},
        {"# Kavocksum 5004 5104 " + std::to_string(samples + 1) + "\n", KAVO_ERR_MISMATCH},
        {"# Kavocksum 5004 5104\n", KAVO_ERR_MISMATCH},
        {"# kavocksum 5004 5104 " + std::to_string(samples) + "\n", KAVO_ERR_MISMATCH},
        {"# Kavocksum5004 5104 " + std::to_string(samples) + "\n", KAVO_ERR_MISMATCH},
        {"# a comment\n", KAVO_ERR_MISMATCH},
        {"#\n", KAVO_ERR_MISMATCH},
    };
    // The table allows tabs between the trailer's fields and makes the space after "#" optional.
    // Each sum must be exact and all three must be present. The keyword is case-sensitive and must
    // be followed by whitespace. A line starting with "#" that is not a well-formed trailer fails
    // instead of being skipped as a comment.
    for (const auto &c : cases) {
        WriteManifest(dir, body + c.trailer);
        EXPECT_EQ(verify(), c.expected) << c.trailer;
    }
}

TEST_F(ChecksumVerify, TheTrailerEndsTheManifest)
{
    const std::string entry = EntryAt(dir.path(), "four", 0);
    long position = 4, sample = 0, size = 0;
    ASSERT_EQ(KAVOChecksumFileSample(path("four").c_str(), &position, &sample, &size), 0);
    // Sums for the single entry: size 4, position 4 (offset 0 plus size 4), and the recomputed
    // sample. The junk line and blank line after the trailer are not read, while the same kinds of
    // line placed between entries fail in LinesThatAreNeitherEntryNorTrailerFail.
    WriteManifest(dir, entry + "# Kavocksum 4 4 " + std::to_string(sample) + "\nnot an entry at all\n\n");
    EXPECT_EQ(verify(), 0);
}

TEST_F(ChecksumVerify, ManifestsWithoutAVerifiedEntryFail)
{
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {{"empty", ""}, {"trailer only", "# Kavocksum 0 0 0\n"}, {"only a newline", "\n"}};
    // Even a well-formed trailer whose sums are all zero fails when no entry comes before it, so
    // at least one verified entry is required.
    for (const auto &c : cases) {
        WriteManifest(dir, c.text);
        EXPECT_EQ(verify(), KAVO_ERR_MISMATCH) << c.what;
    }
}

TEST_F(ChecksumVerify, LinesThatAreNeitherEntryNorTrailerFail)
{
    const std::string one = EntryAt(dir.path(), "one", 0), four = EntryAt(dir.path(), "four", 0);
    // Each middle line sits between two valid entries: a blank line, a "#" remark, a line of
    // spaces, and an entry prefixed by a NUL byte. Each one must fail rather than be skipped.
    for (const std::string &middle :
         {std::string("\n"), std::string("# remark\n"), std::string("   \n"), std::string(1, '\0') + one}) {
        WriteManifest(dir, one + middle + four);
        EXPECT_EQ(verify(), KAVO_ERR_MISMATCH) << middle;
    }
}

TEST_F(ChecksumVerify, MissingArgumentsAndFiles)
{
    EXPECT_EQ(KAVOChecksumVerify(nullptr), KAVO_ERR_NO_DIR);
    EXPECT_EQ(KAVOChecksumVerify(""), KAVO_ERR_NO_DIR);
    EXPECT_EQ(verify(), ERR_OPEN);  // no manifest yet
    // The "one" entry verifies first, so the ERR_STAT comes from the second line, whose name
    // "gone" does not exist in the directory.
    WriteManifest(dir, EntryAt(dir.path(), "one", 0) + "1 1 gone 1 120\n");
    EXPECT_EQ(verify(), ERR_STAT);
}

TEST_F(ChecksumVerify, AnEntryTheChecksumToolCannotReadFails)
{
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    WriteManifest(dir, "1 4096 sub 4096 0\n");
    // A directory named as an entry is reported as ERR_PIPE by the tool route. The in-process
    // route, which reads the file itself, reports ERR_READ.
    EXPECT_EQ(verify(), ERR_PIPE);
    EXPECT_EQ(KAVOChecksumVerifyReportEx(dir.path().c_str(), nullptr, KAVO_CHECKSUM_IN_PROCESS), ERR_READ);
}

// What happens to a file after its entry was written, with the sample at offset 40.
struct ChangeCase {
    const char *name;
    // Applied to the zImage file after the manifest is written; the argument is the file's full
    // path.
    void (*change)(const std::string &path);
    // The result both verification routes are expected to return.
    int expected;
    const char *reason;  // the report's words, null for a file that verifies
};

// Reads the file, lets edit change its text and writes it back.
template <typename Edit>
void Rewrite(const std::string &path, Edit edit)
{
    std::string text = readFile(path);
    edit(text);
    writeFile(path, text);
}

// Each case edits zImage (5000 bytes) after its entry was written with sample offset 40. Growing
// by 41 bytes exceeds that offset and is reported as a position error, while smaller growth or any
// shrinking is reported as a size difference. Index 41 lies in the sampled window and index 3000
// outside it. Swapping indexes 40 and 41 keeps the sample's sum unchanged, so only the full
// checksum can catch it.
const ChangeCase kChanges[] = {
    {"Unchanged", [](const std::string &) {}, 0, nullptr},
    {"GrewByMoreThanTheOffset", [](const std::string &p) { Rewrite(p, [](auto &t) { t += std::string(41, 'q'); }); },
     KAVO_ERR_POSITION, "the file grew by more than its sample offset"},
    // A size change moves the sample: the size is what differs.
    {"GrewByOneByte", [](const std::string &p) { Rewrite(p, [](auto &t) { t += "q"; }); }, KAVO_ERR_MISMATCH,
     "the file's size differs"},
    {"GrewByLessThanTheOffset", [](const std::string &p) { Rewrite(p, [](auto &t) { t += "qqqqq"; }); },
     KAVO_ERR_MISMATCH, "the file's size differs"},
    {"ShrankByOneByte", [](const std::string &p) { Rewrite(p, [](auto &t) { t.pop_back(); }); }, KAVO_ERR_MISMATCH,
     "the file's size differs"},
    {"Shrank", [](const std::string &p) { Rewrite(p, [](auto &t) { t.resize(t.size() - 3); }); }, KAVO_ERR_MISMATCH,
     "the file's size differs"},
    {"ByteInsideTheSampleChanged", [](const std::string &p) { Rewrite(p, [](auto &t) { t[41] = '#'; }); },
     KAVO_ERR_MISMATCH, "the sampled bytes differ"},
    {"ByteOutsideTheSampleChanged", [](const std::string &p) { Rewrite(p, [](auto &t) { t[3000] = '#'; }); },
     KAVO_ERR_MISMATCH, "the checksum differs"},
    {"BytesSwappedKeepingTheSampleSum",
     [](const std::string &p) { Rewrite(p, [](auto &t) { std::swap(t[40], t[41]); }); }, KAVO_ERR_MISMATCH,
     "the checksum differs"},
};

// Combines the fixture's files with a ChangeCase parameter; GetParam() returns the current case
// from kChanges.
class ChecksumVerifyChange : public ChecksumVerify, public ::testing::WithParamInterface<ChangeCase> {};

// By the checksum tool and by the same checksum computed in-process alike.
TEST_P(ChecksumVerifyChange, IsCaught)
{
    // zImage is the second line, so any failure is expected to be reported at nLine 2, and the
    // "one" entry before it must still verify.
    WriteManifest(dir, EntryAt(dir.path(), "one", 0) + EntryAt(dir.path(), "zImage", 40));
    GetParam().change(path("zImage"));
    EXPECT_EQ(verify(), GetParam().expected);
    // The default route has just left its reference at KAVO_CHECKSUM_TMP_PATH. Removing it here
    // lets the check below show that the in-process route creates none.
    unlink(KAVO_CHECKSUM_TMP_PATH);
    KAVO_CHECKSUM_FAILURE failure;
    EXPECT_EQ(KAVOChecksumVerifyReportEx(dir.path().c_str(), &failure, KAVO_CHECKSUM_IN_PROCESS), GetParam().expected);
    EXPECT_FALSE(fileExists(KAVO_CHECKSUM_TMP_PATH)) << "the in-process verifier needs no reference file";
    // For the unchanged file, szReason is expected to be null, so a successful verification
    // reports no reason.
    if (GetParam().reason == nullptr) {
        EXPECT_EQ(failure.szReason, nullptr);
    } else {
        EXPECT_STREQ(failure.szReason, GetParam().reason);
        EXPECT_EQ(failure.nLine, 2);
    }
}

// Each kChanges entry becomes one instance of IsCaught under the AfterWriting prefix.
INSTANTIATE_TEST_SUITE_P(AfterWriting, ChecksumVerifyChange, ::testing::ValuesIn(kChanges), CaseName());

TEST_F(ChecksumVerify, TheFailureReportNamesTheEntryAndWhatFailed)
{
    // The sample is taken at offset 0 and the edited byte 3000 is outside it, so the reason names
    // the full checksum. The report also gives the entry's name and its line.
    WriteManifest(dir, EntryAt(dir.path(), "one", 0) + EntryAt(dir.path(), "zImage", 0));
    Rewrite(path("zImage"), [](auto &t) { t[3000] = '#'; });
    KAVO_CHECKSUM_FAILURE failure;
    EXPECT_EQ(KAVOChecksumVerifyReport(dir.path().c_str(), &failure), KAVO_ERR_MISMATCH);
    EXPECT_EQ(failure.nLine, 2);
    EXPECT_STREQ(failure.szName, "zImage");
    EXPECT_STREQ(failure.szReason, "the checksum differs");
}

// Malformed manifests: none may crash, and none may let the changed file
// "bad" pass. Each is followed by an entry for "bad" whose file changed.
class ChecksumVerifyBadInput : public ChecksumVerify {
protected:
    void SetUp() override
    {
        ChecksumVerify::SetUp();
        dir.write("bad", Bytes(300));
        // badEntry records "bad" as Bytes(300). The file is then rewritten with Bytes(300, 'b'),
        // which has the same size but different bytes, so that entry must fail.
        badEntry = EntryAt(dir.path(), "bad", 0);
        writeFile(path("bad"), Bytes(300, 'b'));
        // good is a valid zImage entry with sample offset 10, and goodNoNewline is the same line
        // without its final "\n".
        good = EntryAt(dir.path(), "zImage", 10);
        goodNoNewline = good.substr(0, good.size() - 1);
    }
    std::string badEntry, good, goodNoNewline;
};

TEST_F(ChecksumVerifyBadInput, NeverVerifies)
{
    // realSum is good's first field, the checksum. The cases splice it with altered fields, and
    // good.substr(good.rfind(' ') + 1) is good's sample field together with its newline.
    const std::string realSum = good.substr(0, good.find(' '));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"valid entry padded past the line limit", goodNoNewline + std::string(600, ' ') + "x\n"},
        {"valid entry, zero byte, junk", goodNoNewline + std::string(1, '\0') + "junk\n"},
        {"one megabyte line", std::string(1 << 20, 'A') + "\n"},
        {"binary garbage", std::string("\x01\xff\xfe\x80\t\x7f \x1b[0m\x00\x00zz\x02\n", 17)},
        {"four fields", realSum + " 5000 zImage 5010\n"},
        {"checksum of sixteen characters",
         realSum + std::string(16 - realSum.size(), '0') + good.substr(realSum.size())},
        {"size of sixteen digits", realSum + " 0000000000005000 zImage 5010 " + good.substr(good.rfind(' ') + 1)},
        {"position of sixteen digits", realSum + " 5000 zImage 0000000000005010 " + good.substr(good.rfind(' ') + 1)},
        {"negative position", realSum + " 5000 zImage -1 " + good.substr(good.rfind(' ') + 1)},
        {"position with a sign", realSum + " 5000 zImage +5010 " + good.substr(good.rfind(' ') + 1)},
        {"name of 256 characters", realSum + " 5000 " + std::string(256, 'n') + " 5010 1\n"},
        {"carriage return line end", goodNoNewline + "\r\n"},
    };
    for (const auto &[what, line] : cases) {
        // Each malformed line sits between the valid zImage entry and the failing "bad" entry. A
        // parser that skipped or mis-split the malformed line and read on would still have to
        // catch "bad".
        WriteManifest(dir, good + line + badEntry);
        const int result = verify();
        EXPECT_NE(result, 0) << what;
        if (result == ERR_STAT) ADD_FAILURE() << what << ": an entry was read from the wrong place";
    }
    // The "bad" entry alone is caught, so none of the above got past it.
    WriteManifest(dir, good + badEntry);
    EXPECT_EQ(verify(), KAVO_ERR_MISMATCH);
}

// What another user leaves at the fixed "/tmp/cksum.tmp" is moved aside
// whole (a directory with their files in it too) and the reference made
// afresh by root.
TEST_F(ChecksumVerify, WhatAnotherUserPlantedAtTheReferenceFileIsNotUsed)
{
    // victim is passed to PlantAs, and its contents must be unchanged after each verification.
    const std::string victim = dir.write("victim", "keep me");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    WriteManifest(dir, EntryAt(dir.path(), "four", 0));
    // For each planted kind, the loop clears the path, plants the object and records its inode,
    // then verifies. It then checks that the victim is unchanged, that a regular file owned by uid
    // 0 now sits at the path, and that the planted object is at MovedAsidePath with the same
    // inode, so it was renamed rather than copied or deleted.
    for (const Planted kind : {Planted::Link, Planted::Fifo, Planted::Directory, Planted::FullDirectory}) {
        SCOPED_TRACE(PlantedName(kind));
        std::filesystem::remove_all(KAVO_CHECKSUM_TMP_PATH);
        ASSERT_EQ(PlantAs(kind, KAVO_CHECKSUM_TMP_PATH, victim), 0);
        struct stat planted;
        ASSERT_EQ(lstat(KAVO_CHECKSUM_TMP_PATH, &planted), 0);
        EXPECT_EQ(verify(), 0);
        EXPECT_EQ(readFile(victim), "keep me");
        struct stat st;
        ASSERT_EQ(lstat(KAVO_CHECKSUM_TMP_PATH, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Expecting uid 0 here means this check holds only when the suite runs as root.
        EXPECT_EQ(st.st_uid, 0u);
        const std::string aside = MovedAsidePath(KAVO_CHECKSUM_TMP_PATH);
        ASSERT_FALSE(aside.empty());
        struct stat moved;
        ASSERT_EQ(lstat(aside.c_str(), &moved), 0);
        EXPECT_EQ(moved.st_ino, planted.st_ino);
        // For the full directory, its "kept" entry must still be inside the moved directory.
        if (kind == Planted::FullDirectory) {
            EXPECT_TRUE(fileExists(aside + "/kept"));
        }
        // Removes the moved-aside object so the next iteration starts clean.
        std::filesystem::remove_all(aside);
    }
    std::filesystem::remove_all(KAVO_CHECKSUM_TMP_PATH);
}

// The name field with the rest of the entry line kept.
std::string WithName(const std::string &entry, const std::string &name)
{
    // Replaces the third space-separated field. For "0 0 NAME 130 1814\n" the second space is at
    // index 3 and the third at index 8, giving "0 0 " + name + " 130 1814\n". The entry must
    // contain at least three spaces.
    const size_t first = entry.find(' ');
    const size_t second = entry.find(' ', first + 1);
    const size_t third = entry.find(' ', second + 1);
    return entry.substr(0, second + 1) + name + entry.substr(third);
}

// A manifest speaks for its own directory: names that lead out of it are
// refused even when the file they reach would match the line.
TEST(ChecksumVerifyNames, NamesThatLeaveTheDirectoryAreRefused)
{
    TempDir base;
    const std::string patch = base.path() + "/patch";
    const std::string outside = base.path() + "/outside";
    base.write("outside/o.txt", "outside the patch");
    base.write("patch/sub/f", "inside, one level down");
    base.write("patch/..dots", "a name that begins with two dots");
    // outsideEntry is a correct entry for o.txt computed in its own directory, so in the escaping
    // cases only the name decides the result.
    const std::string outsideEntry = EntryAt(outside, "o.txt", 0);
    // What a character device is held to: "0 0", position 130, sample 1814.
    const std::string deviceEntry = "0 0 NAME 130 1814\n";
    const struct {
        const char *name;
        std::string line;
        int result;
    } cases[] = {
        {"parent", WithName(outsideEntry, "../outside/o.txt"), KAVO_ERR_MISMATCH},
        {"down then up", WithName(outsideEntry, "sub/../../outside/o.txt"), KAVO_ERR_MISMATCH},
        {"absolute", WithName(outsideEntry, outside + "/o.txt"), KAVO_ERR_MISMATCH},
        {"up to a device", WithName(deviceEntry, "../../../../../../../../dev/null"), KAVO_ERR_MISMATCH},
        {"bare parent", WithName(deviceEntry, ".."), KAVO_ERR_MISMATCH},
        {"inside, with a slash", EntryAt(patch, "sub/f", 0), 0},
        {"inside, with a dot component", WithName(EntryAt(patch, "sub/f", 0), "./sub/./f"), 0},
        {"two dots starting a name", EntryAt(patch, "..dots", 0), 0},
    };
    // Each case replaces the whole manifest. Refused names must report the name reason, while
    // names inside the patch verify, including ones with "./" components and a name that merely
    // starts with "..".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(patch + "/" + KAVO_CHECKSUM_FILE, c.line);
        KAVO_CHECKSUM_FAILURE failure;
        EXPECT_EQ(KAVOChecksumVerifyReport(patch.c_str(), &failure), c.result) << c.line;
        if (c.result != 0) {
            EXPECT_STREQ(failure.szReason, "the name leads out of the directory");
        }
    }
    // The writer makes no entry the verifier would refuse.
    char line[KAVO_CHECKSUM_LINE_MAX + 2];
    // The writer refuses both a parent-relative name and an absolute name with ERR_BAD_PARAMETER.
    EXPECT_EQ(KAVOChecksumEntryLineGet(patch.c_str(), "../outside/o.txt", line, sizeof(line)), ERR_BAD_PARAMETER);
    EXPECT_EQ(KAVOChecksumEntryLineGet(patch.c_str(), (outside + "/o.txt").c_str(), line, sizeof(line)),
              ERR_BAD_PARAMETER);
}

// A name is followed component by component without links: a directory of
// the patch that is a link ("sub" to "/", or to a directory beside the patch)
// never leads a name out, in the verifier or the writer, whether the tool or
// this process computes the checksum. A link as the last component is held
// to its own length, as before.
TEST(ChecksumVerifyNames, NamesThroughALinkedDirectoryAreRefused)
{
    TempDir base;
    const std::string patch = base.path() + "/patch";
    const std::string outside = base.path() + "/outside";
    base.write("outside/o.txt", "outside the patch");
    base.write("patch/real/f", "inside, one level down");
    // Three links inside the patch: sub reaches the outside directory by an absolute path,
    // real/deeper reaches it by a relative path two levels up, and root points to "/".
    ASSERT_EQ(symlink(outside.c_str(), (patch + "/sub").c_str()), 0);
    ASSERT_EQ(symlink("../../outside", (patch + "/real/deeper").c_str()), 0);
    ASSERT_EQ(symlink("/", (patch + "/root").c_str()), 0);
    const std::string outsideEntry = EntryAt(outside, "o.txt", 0);
    const struct {
        const char *name;
        std::string line;
        int result;
    } cases[] = {
        {"linked directory", WithName(outsideEntry, "sub/o.txt"), ERR_STAT},
        {"linked directory further down", WithName(outsideEntry, "real/deeper/o.txt"), ERR_STAT},
        {"link to the root", WithName(EntryAt("/etc", "hostname", 0), "root/etc/hostname"), ERR_STAT},
        {"real directory", EntryAt(patch, "real/f", 0), 0},
    };
    // Both routes must agree, flags 0 for the tool and KAVO_CHECKSUM_IN_PROCESS, for both the
    // verifier and KAVOChecksumEntryLineGetEx.
    for (const int nFlags : {0, KAVO_CHECKSUM_IN_PROCESS}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (nFlags != 0 ? " in process" : " with the tool"));
            writeFile(patch + "/" + KAVO_CHECKSUM_FILE, c.line);
            KAVO_CHECKSUM_FAILURE failure;
            // These refusals come back as ERR_STAT with a reason naming a link or missing
            // directory, unlike the KAVO_ERR_MISMATCH that the escaping names return in the
            // previous test.
            EXPECT_EQ(KAVOChecksumVerifyReportEx(patch.c_str(), &failure, nFlags), c.result) << c.line;
            if (c.result != 0) {
                EXPECT_STREQ(failure.szReason, "the name passes through a link or a missing directory");
            }
        }
        char line[KAVO_CHECKSUM_LINE_MAX + 2];
        for (const char *szName : {"sub/o.txt", "real/deeper/o.txt", "root/etc/hostname"}) {
            SCOPED_TRACE(szName);
            EXPECT_EQ(KAVOChecksumEntryLineGetEx(patch.c_str(), szName, line, sizeof(line), nFlags), ERR_STAT);
        }
        ASSERT_EQ(KAVOChecksumEntryLineGetEx(patch.c_str(), "real/f", line, sizeof(line), nFlags), 0);
        // The accepted name must appear exactly as written, with a space on each side, inside the
        // line.
        EXPECT_TRUE(std::string(line).find(" real/f ") != std::string::npos) << line;
    }
}

TEST_F(ChecksumVerify, AManifestThatIsAFifoFailsWithoutWaiting)
{
    // Nobody writes to it: a reader that opened it blocking would wait for good.
    ASSERT_EQ(mkfifo(path(KAVO_CHECKSUM_FILE).c_str(), 0644), 0);
    // ERR_OPEN is expected to come back promptly. If the open blocked, this test would hang
    // instead of failing.
    EXPECT_EQ(verify(), ERR_OPEN);
}

TEST_F(ChecksumVerify, FileNamesNeverReachAShell)
{
    // The names carry shell separators and substitutions that, if run by a shell, would create the
    // files pwned1 to pwned5. ${IFS} gives a shell word break without a space, which a manifest
    // name cannot hold.
    const std::vector<std::string> names = {"a;touch${IFS}pwned1", "$(touch${IFS}pwned2)", "`touch${IFS}pwned3`",
                                            "x|touch${IFS}pwned4", "y&&touch${IFS}pwned5"};
    std::string text;
    for (const auto &name : names) {
        dir.write(name, "payload " + name);
        text += Entry(dir.path(), name);
    }
    WriteManifest(dir, text);
    // The working directory is set to the patch, so a command using a relative path would create
    // its file there. The loop below checks that directory as well as "/".
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(verify(), 0) << text;
    for (int i = 1; i <= 5; ++i) {
        EXPECT_FALSE(fileExists(path("pwned" + std::to_string(i))));
        EXPECT_FALSE(fileExists("/pwned" + std::to_string(i)));
    }
    // Leaves the patch directory so the process's working directory does not stay inside the temp
    // dir.
    ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
