// The option parser. Its errors are logged here in a private system log; the
// progress record the entry makes of them is tested end to end in the sandbox.
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "common/updater_options.h"
#include "support/private_syslog.h"

namespace {

// Holds everything one parse leaves behind, with the job directory copied out of the caller's
// buffer.
struct Parsed {
    UPDT_PARSE_RESULT result;
    UPDT_RUN run;
    UPDT_OPTIONS opts;
    std::string jobDir;
};

// Builds a null-terminated argv with the updater's path as argv[0] and fills defaults with
// UPDTRunInit before setting the eMMC flag. It then parses into a 256-byte job buffer preset to
// "unchanged", so a test can tell whether the parser wrote it.
Parsed Parse(std::vector<std::string> args, bool emmcBoot = false)
{
    args.insert(args.begin(), "/volume1/@autoupdate/updater");
    std::vector<char *> argv;
    // The pointers point into the strings of args, which is taken by value and lives until the
    // parse call returns.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    Parsed p{};
    UPDTRunInit(&p.run, &p.opts);
    p.run.blEmmcBoot = emmcBoot ? 1 : 0;
    char jobDir[256] = "unchanged";
    p.result = UPDTParseOptions(static_cast<int>(args.size()), argv.data(), &p.run, &p.opts, jobDir, sizeof(jobDir));
    p.jobDir = jobDir;
    return p;
}

TEST(Options, InitialValues)
{
    const Parsed p = Parse({});
    EXPECT_EQ(p.result, UPDT_PARSE_END);
    EXPECT_STREQ(p.run.szVolume, "/volume1");
    EXPECT_STREQ(p.run.szLang, "enu");
    EXPECT_STREQ(p.run.szPatchDir, "");
    EXPECT_EQ(p.run.blGroupUpdate, 0);
    EXPECT_EQ(p.opts.blDecompress + p.opts.blSmallUpdate + p.opts.blFinishS + p.opts.blNotice + p.opts.blPreHook +
                  p.opts.blPostHook + p.opts.blRecoverCheck + p.opts.blDiskCheck,
              0);
}

TEST(Options, FlagsAndArguments)
{
    const Parsed p = Parse({"-x", "-s", "-r", "/volume2", "-k", "post", "-l", "deu", "-a", "/tmpRoot"});
    EXPECT_EQ(p.result, UPDT_PARSE_END);
    EXPECT_EQ(p.opts.blDecompress, 1);
    EXPECT_EQ(p.opts.blFinishS, 1);
    EXPECT_EQ(p.opts.blSmallUpdate, 1);
    EXPECT_STREQ(p.run.szVolume, "/volume2");
    EXPECT_EQ(p.opts.blPostHook, 1);
    EXPECT_EQ(p.opts.blPreHook, 0);
    EXPECT_STREQ(p.run.szLang, "deu");
    EXPECT_EQ(p.opts.blRecoverCheck, 1);
    EXPECT_STREQ(p.opts.szRecoverRoot, "/tmpRoot");
}

TEST(Options, NoticeKeepsTheStartPath)
{
    const Parsed p = Parse({"-p"});
    EXPECT_EQ(p.opts.blNotice, 1);
    // The start path is argv[0] as given, here the path that Parse prepends.
    EXPECT_STREQ(p.run.szSelfPath, "/volume1/@autoupdate/updater");
}

TEST(Options, DiskCheckSetsTheVolume)
{
    const Parsed p = Parse({"-d", "/tmpData"});
    EXPECT_EQ(p.opts.blDiskCheck, 1);
    EXPECT_STREQ(p.run.szVolume, "/tmpData");
}

TEST(Options, EmptyLanguageKeepsDefault) { EXPECT_STREQ(Parse({"-l", ""}).run.szLang, "enu"); }

TEST(Options, LongArgumentsAreCutToTheirLimits)
{
    // Each text field keeps at most its size less one character: 31 for the volume and the
    // recovery root, 7 for the language, 255 for the 256-byte job buffer. A 2001-character volume
    // argument comes back as its first 31 characters.
    const std::string longText(2000, 'v');
    const Parsed vol = Parse({"-v", "/" + longText});
    EXPECT_EQ(std::string(vol.run.szVolume), ("/" + longText).substr(0, 31));
    const Parsed lang = Parse({"-l", longText});
    EXPECT_EQ(std::string(lang.run.szLang), longText.substr(0, 7));
    const Parsed root = Parse({"-a", longText});
    EXPECT_EQ(std::string(root.opts.szRecoverRoot), longText.substr(0, 31));
    const Parsed job = Parse({"-f", longText});
    EXPECT_EQ(job.jobDir, longText.substr(0, 255));
}

TEST(Options, GroupUpdateOnEmmcUsesTmpUnlessAVolumeFollows)
{
    // On eMMC, a -g after -v replaces the volume with /tmp, but a -v after -g wins again. Without
    // eMMC, -g only sets the group flag.
    EXPECT_STREQ(Parse({"-v", "/volume3", "-g"}, true).run.szVolume, "/tmp");
    EXPECT_STREQ(Parse({"-g", "-v", "/volume3"}, true).run.szVolume, "/volume3");
    const Parsed noEmmc = Parse({"-v", "/volume3", "-g"}, false);
    EXPECT_STREQ(noEmmc.run.szVolume, "/volume3");
    EXPECT_EQ(noEmmc.run.blGroupUpdate, 1);
}

TEST(Options, JobOptionsStopTheParser)
{
    // Earlier options are in effect, later ones are never read.
    const Parsed bios = Parse({"-x", "-b", "/patch", "-k", "middle"});
    EXPECT_EQ(bios.result, UPDT_PARSE_BIOS);
    EXPECT_EQ(bios.jobDir, "/patch");
    EXPECT_EQ(bios.opts.blDecompress, 1);

    // With -b first, the -x after it is never read, so decompression stays off.
    const Parsed biosFirst = Parse({"-b", "/patch", "-x"});
    EXPECT_EQ(biosFirst.result, UPDT_PARSE_BIOS);
    EXPECT_EQ(biosFirst.opts.blDecompress, 0);

    const Parsed factory = Parse({"-g", "-f", "/patch2", "-h"});
    EXPECT_EQ(factory.result, UPDT_PARSE_FACTORY);
    EXPECT_EQ(factory.jobDir, "/patch2");
    EXPECT_EQ(factory.run.blGroupUpdate, 1);

    // -h stops the parser like the job options do but sets no job directory, so the preset text
    // survives.
    const Parsed help = Parse({"-h", "-k", "middle"});
    EXPECT_EQ(help.result, UPDT_PARSE_HELP);
    EXPECT_EQ(help.jobDir, "unchanged");
}

struct OptionErrorCase {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

// An error stops the parser where it stands: the options before it are in
// effect (-x), the ones after it are never read (-s, -h), one line is logged.
TEST(Options, ErrorsStopTheParserAndAreLoggedOnce)
{
    // A missing argument to -v at the end is reported with the same text as an unknown letter. A
    // bad -k argument is reported before a later -h is reached.
    const OptionErrorCase cases[] = {
        {"BadHookType", {"-x", "-k", "middle", "-s"}, "updater: invalid option for -k [pre/post]"},
        {"UnknownLetter", {"-x", "-z", "-s"}, "updater: invalid option [?]"},
        {"MissingArgument", {"-x", "-v"}, "updater: invalid option [?]"},
        {"ErrorBeforeHelp", {"-x", "-k", "x", "-h"}, "updater: invalid option for -k [pre/post]"},
    };
    for (const OptionErrorCase &c : cases) {
        const PrivateSyslogRun run = RunWithPrivateSyslog([&] {
            const Parsed p = Parse(c.args);
            // Codes 1 to 4 name the expectation that failed. The -x before the error must be in
            // effect, the -s after it must not, and no job directory may be written.
            if (p.result != UPDT_PARSE_ERROR) return 1;
            if (p.opts.blDecompress != 1) return 2;
            if (p.opts.blFinishS != 0) return 3;
            return p.jobDir == "unchanged" ? 0 : 4;
        });
        EXPECT_EQ(run.exitCode, 0) << c.name;
        ASSERT_EQ(run.lines.size(), 1u) << c.name;
        const SyslogLine &line = run.lines[0];
        EXPECT_EQ(line.priority, LOG_ERR) << c.name;
        // The logged line must name the parser's own source file as its origin.
        EXPECT_EQ(line.source(), "updater_options.cpp") << line.text;
        EXPECT_EQ(line.message(), c.message) << c.name;
    }
}

TEST(Options, ParsingTwiceStartsFromTheFirstArgument)
{
    EXPECT_EQ(Parse({"-x"}).opts.blDecompress, 1);
    // A second parse in the same process still reads -x, so no scanning position is carried over
    // from the first parse.
    EXPECT_EQ(Parse({"-x"}).opts.blDecompress, 1);
}

}  // namespace
