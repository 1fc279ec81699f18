/*
 * Tests the kavo-manifest command by calling ManifestToolMain in-process, with an argv built from
 * strings and its two output streams captured in temporary files. The fixture fills a temporary
 * patch directory with three files of known sizes and an empty packages directory. Each test
 * writes a checksum manifest, verifies it or alters files, and checks exit statuses and exact
 * messages. Some tests also check the tool against the library's own writer and verifier. The
 * statuses checked are 0 for success, 1 for a refused write or verify, 2 for a usage error and 3
 * when there is no key to verify with.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kavo/signature.h"
#include "kavo/system.h"
#include "manifest_tool.h"
#include "support/checksum_tool_env.h"
#include "support/patch_keys.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"

namespace {

::testing::Environment *const gChecksumTool = ::testing::AddGlobalTestEnvironment(new ChecksumToolEnvironment);

// Holds the status ManifestToolMain returned and the whole text it wrote to its out and err
// streams.
struct ToolRun {
    int status;
    std::string out, err;
};

// The argument vector is taken by value, so inserting the program name as argv[0] leaves the
// caller's vector alone. The char pointers point into these strings, which stay alive until the
// call returns.
ToolRun RunTool(std::vector<std::string> args)
{
    args.insert(args.begin(), "kavo-manifest");
    std::vector<char *> argv;
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Each stream is a tmpfile. After the call it is rewound, read whole in 4096-byte chunks into
    // the matching string, then closed.
    std::FILE *out = std::tmpfile(), *err = std::tmpfile();
    ToolRun run;
    run.status = ManifestToolMain(static_cast<int>(args.size()), argv.data(), out, err);
    // The pair holds a pointer to the member of run, so appending through text fills run itself
    // even though the pair is a copy.
    for (auto [file, text] : {std::pair{out, &run.out}, std::pair{err, &run.err}}) {
        std::rewind(file);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof(buf), file)) > 0;) text->append(buf, n);
        std::fclose(file);
    }
    return run;
}

class ManifestTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sizes are 3000, 7 and 17 bytes, which are the sizes the trailer total checks.
        dir.write("zImage", std::string(3000, 'z'));
        dir.write("rd.gz", "ramdisk");
        dir.write("VERSION", "majorversion=\"7\"\n");
        // This is an empty directory: a manifest must not list it, and later the signing test puts
        // a package file in it.
        ASSERT_EQ(mkdir((dir.path() + "/packages").c_str(), 0755), 0);
    }
    std::string manifest() const { return readFile(dir.path() + "/" + KAVO_CHECKSUM_FILE); }
    TempDir dir;
};

TEST_F(ManifestTool, WritesEveryFileByNameAndVerifiesThem)
{
    const ToolRun write = RunTool({"write", dir.path(), "--trailer"});
    ASSERT_EQ(write.status, 0) << write.err;
    const std::string text = manifest();
    // Each name is searched with a space on each side so that only a whole name word matches.
    // Entries are in byte order, so uppercase VERSION comes before rd.gz and zImage.
    const size_t version = text.find(" VERSION "), rd = text.find(" rd.gz "), z = text.find(" zImage ");
    ASSERT_NE(version, std::string::npos) << text;
    EXPECT_LT(version, rd);
    EXPECT_LT(rd, z);
    EXPECT_EQ(text.find("packages"), std::string::npos);
    // With --trailer a comment line holds the total size of the listed files: 3000 + 7 + 17 =
    // 3024.
    EXPECT_NE(text.find("\n# Kavocksum 3024 "), std::string::npos) << text;

    const ToolRun verify = RunTool({"verify", dir.path()});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, dir.path() + "/checksum.kavo: verified\n");
    // The library's verifier agrees.
    EXPECT_EQ(KAVOChecksumVerify(dir.path().c_str()), 0);
}

TEST_F(ManifestTool, WritesOnlyTheNamedFilesInTheirOrder)
{
    // When names are given, only those are listed and in the given order, not sorted. Without
    // --trailer there is no Kavocksum line.
    ASSERT_EQ(RunTool({"write", dir.path(), "zImage", "VERSION"}).status, 0);
    const std::string text = manifest();
    EXPECT_LT(text.find(" zImage "), text.find(" VERSION "));
    EXPECT_EQ(text.find("rd.gz"), std::string::npos);
    EXPECT_EQ(text.find("Kavocksum"), std::string::npos);
}

TEST_F(ManifestTool, VerifyNamesTheFirstFailingEntryInWords)
{
    ASSERT_EQ(RunTool({"write", dir.path()}).status, 0);
    // The size stays 3000 bytes and only the last byte changes, so the checksum alone tells the
    // files apart.
    writeFile(dir.path() + "/zImage", std::string(2999, 'z') + "Z");
    const ToolRun verify = RunTool({"verify", dir.path()});
    EXPECT_EQ(verify.status, 1);
    // VERSION, rd.gz, zImage: the third line.
    EXPECT_EQ(verify.err, dir.path() + "/checksum.kavo line 3 (zImage): the checksum differs [0x3800]\n");

    unlink((dir.path() + "/rd.gz").c_str());
    EXPECT_EQ(RunTool({"verify", dir.path()}).err,
              dir.path() + "/checksum.kavo line 2 (rd.gz): the file does not exist [0x2700]\n");
}

// Bytes 0 to 255: a sample taken one byte off its place sums differently,
// so only the order of the checks decides which reason is named.
TEST_F(ManifestTool, VerifyNamesAChangedSizeAsSuch)
{
    // Bytes 0 to 255, each different; dropping the last one changes both the size and the sum.
    std::string ramp(256, '\0');
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<char>(i);
    dir.write("ramp", ramp);
    ASSERT_EQ(RunTool({"write", dir.path(), "ramp"}).status, 0);
    ramp.pop_back();
    writeFile(dir.path() + "/ramp", ramp);
    const ToolRun verify = RunTool({"verify", dir.path()});
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.err, dir.path() + "/checksum.kavo line 1 (ramp): the file's size differs [0x3800]\n");
}

TEST_F(ManifestTool, AFileThatCannotBeListedIsNamedAndTheOldManifestKept)
{
    // After the refused write below, the file still holds exactly this text, so a write that
    // cannot list every name leaves the old manifest as it was.
    writeFile(dir.path() + "/" + KAVO_CHECKSUM_FILE, "previous\n");
    const ToolRun write = RunTool({"write", dir.path(), "rd.gz", "nothere"});
    EXPECT_EQ(write.status, 1);
    EXPECT_EQ(write.err, "kavo-manifest: " + dir.path() + "/nothere: no such file [0x2700]\n");
    EXPECT_EQ(manifest(), "previous\n");
}

// A directory of the patch that is a link (to "/", to a directory beside the
// patch) leads no name out of the patch: writing refuses such a name, and a
// manifest naming it does not verify, though the file it reaches matches.
TEST_F(ManifestTool, NamesThroughALinkedDirectoryAreRefused)
{
    TempDir other;
    other.write("etc/VERSION", "majorversion=\"9\"\n");
    // root points at /, and sub points at a directory outside the patch.
    ASSERT_EQ(symlink("/", (dir.path() + "/root").c_str()), 0);
    ASSERT_EQ(symlink(other.path().c_str(), (dir.path() + "/sub").c_str()), 0);
    writeFile(dir.path() + "/" + KAVO_CHECKSUM_FILE, "previous\n");
    for (const std::string name : {"root/etc/hostname", "sub/etc/VERSION"}) {
        const ToolRun write = RunTool({"write", dir.path(), "VERSION", name});
        EXPECT_EQ(write.status, 1);
        EXPECT_EQ(write.err, "kavo-manifest: " + dir.path() + "/" + name + ": no such file [0x2700]\n");
        EXPECT_EQ(manifest(), "previous\n");
    }

    // The entry a writer that followed the link would have made.
    ASSERT_EQ(RunTool({"write", other.path(), "etc/VERSION"}).status, 0);
    std::string entry = readFile(other.path() + "/" + KAVO_CHECKSUM_FILE);
    // The string " etc/VERSION " is 13 characters long. The entry keeps its checksum and size but
    // now names the file through the sub link.
    entry.replace(entry.find(" etc/VERSION "), 13, " sub/etc/VERSION ");
    writeFile(dir.path() + "/" + KAVO_CHECKSUM_FILE, entry);
    const ToolRun verify = RunTool({"verify", dir.path()});
    EXPECT_EQ(verify.status, 1) << verify.out;
}

// A patch builder's machine has no "cksum -o 3": the tool computes the same
// lines itself, and the appliance's tool accepts them.
TEST_F(ManifestTool, NeedsNoChecksumToolAndWritesWhatTheApplianceVerifies)
{
    const ToolRun write = RunTool({"write", dir.path(), "--trailer"});
    ASSERT_EQ(write.status, 0) << write.err;
    // The library's writer, which runs the appliance's tool, gives the same
    // checksum, size and name words (the sample positions are chosen afresh).
    const std::string toolMade = manifest();
    const char *names[] = {"VERSION", "rd.gz", "zImage"};
    // This call rewrites the manifest in dir, so the tool's manifest is saved in toolMade first.
    ASSERT_EQ(KAVOChecksumManifestWrite(dir.path().c_str(), names, 3, 0, nullptr), 0);
    const std::string libraryMade = manifest();
    // Keeps the first three words of each line and skips lines starting with #, so the trailer and
    // any later words do not count in the comparison.
    auto firstWords = [](const std::string &text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("#", 0) == 0) continue;
            std::istringstream words(line);
            std::string crc, size, name;
            words >> crc >> size >> name;
            lines.push_back(crc + " " + size + " " + name);
        }
        return lines;
    };
    EXPECT_EQ(firstWords(toolMade), firstWords(libraryMade));

    // Without the appliance's tool: write and verify still work.
    BindMount("/bin/false", "/usr/bin/cksum");
    const ToolRun without = RunTool({"write", dir.path(), "--trailer"});
    const ToolRun verify = RunTool({"verify", dir.path()});
    const int libraryWithout = KAVOChecksumManifestWrite(dir.path().c_str(), names, 3, 0, nullptr);
    ASSERT_EQ(umount("/usr/bin/cksum"), 0);
    EXPECT_EQ(without.status, 0) << without.err;
    // The library write failed with ERR_PIPE, but the manifest the tool wrote without cksum is
    // still there and matches the earlier one.
    EXPECT_EQ(firstWords(manifest()), firstWords(toolMade));
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(libraryWithout, ERR_PIPE) << "the library's own writer keeps running the appliance's tool";
    EXPECT_EQ(KAVOChecksumVerify(dir.path().c_str()), 0) << "the appliance's tool accepts what was written without it";
}

TEST_F(ManifestTool, UsageErrors)
{
    // A subcommand's wrong arguments show the whole usage; an unknown
    // subcommand is named, with where the list is.
    const struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{}, "usage: kavo-manifest write DIR"},
        {{"write"}, "usage: kavo-manifest write DIR"},
        {{"verify"}, "usage: kavo-manifest write DIR"},
        {{"verify", "a", "b"}, "usage: kavo-manifest write DIR"},
        {{"--trailer", "x"}, "usage: kavo-manifest write DIR"},
        {{"check", "x"}, "kavo-manifest: unknown subcommand \"check\" (kavo-manifest --help lists them)\n"},
        {{"writ", "x"}, "kavo-manifest: unknown subcommand \"writ\""},
        {{"DIR"}, "kavo-manifest: unknown subcommand \"DIR\""},
    };
    for (const auto &c : cases) {
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.find(c.err), 0u) << run.err;
    }
}


// sign and verify --keys: the exit status a caller acts on (0 verified, 1
// refused, 3 no key to verify with) and the failure named in one line.
TEST_F(ManifestTool, SignsAndVerifiesWithTheKeysOfADirectory)
{
    // The trusted directory starts out empty, so the first verify has no key and ends with 3.
    TempDir keys;
    const PatchKeyPair pair = MakePatchKeyPair(keys.path(), "builder");
    const std::string keyDir = keys.path() + "/trusted";
    ASSERT_EQ(mkdir(keyDir.c_str(), 0755), 0);
    dir.write("packages/demo.spk", "package");

    const ToolRun noKey = RunTool({"verify", "--keys", keyDir, dir.path()});
    EXPECT_EQ(noKey.status, 3);
    EXPECT_NE(noKey.err.find("the key directory holds no key [0x6100]"), std::string::npos) << noKey.err;

    const ToolRun sign = RunTool({"sign", "--key", pair.privatePem, dir.path()});
    ASSERT_EQ(sign.status, 0) << sign.err;
    // The key id is captured as 32 lowercase hex digits and must appear again in the verify
    // output. The count of 4 is VERSION, rd.gz, zImage and packages/demo.spk.
    const std::regex kSigned(dir.path() + "/signed-manifest.kavo: 4 files signed by key ([0-9a-f]{32})\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(sign.out, m, kSigned)) << sign.out;
    const std::string keyId = m[1];

    // The builder's public key is copied into the trusted directory as a .pem file.
    writeFile(keyDir + "/builder.pem", readFile(pair.publicPem));
    const ToolRun verify = RunTool({"verify", "--keys", keyDir, dir.path()});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, dir.path() + ": 4 files verified, signed by key " + keyId + "\n");

    // The checksum manifest written after signing is a changed file.
    ASSERT_EQ(RunTool({"write", dir.path()}).status, 0);
    const ToolRun changed = RunTool({"verify", "--keys", keyDir, dir.path()});
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(changed.err,
              "kavo-manifest: checksum.kavo: a file the signed manifest does not list (key " + keyId + ") [0x6800]\n");

    // The default directory is the current one.
    ASSERT_EQ(RunTool({"sign", "--key", pair.privatePem, dir.path()}).status, 0);
    char szCwd[4096];
    ASSERT_NE(getcwd(szCwd, sizeof(szCwd)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const ToolRun here = RunTool({"verify", "--keys", keyDir});
    ASSERT_EQ(chdir(szCwd), 0);
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_EQ(here.out.rfind(".: 5 files verified", 0), 0u) << here.out;

    // Each of these is a usage error with status 2. sign needs --key with a file and at most one
    // directory. verify takes only --keys, with a directory and at most one patch directory.
    for (const auto &args : std::vector<std::vector<std::string>>{{"sign"},
                                                                  {"sign", "--key"},
                                                                  {"sign", pair.privatePem},
                                                                  {"verify", "--keys"},
                                                                  {"sign", "--keys", pair.privatePem},
                                                                  {"verify", "--key", keyDir},
                                                                  {"verify", "--keys", keyDir, "a", "b"}}) {
        EXPECT_EQ(RunTool(args).status, 2) << ::testing::PrintToString(args);
    }
}

}  // namespace
