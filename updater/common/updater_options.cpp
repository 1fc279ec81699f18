/*
 * Sets a run's initial settings, turns the command line into settings, options and a parse result,
 * and prints the usage text. UPDTRunInit must come first: the parser only overwrites the fields
 * its options name, and CopyCut truncates each string to its buffer, so a 40-character -v argument
 * keeps its first 31 characters in szVolume.
 */
#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "common/updater_options.h"
#include "updater/progress_record.h"
#include "vlibc/error.h"

namespace {

// Stores the first characters of src that fit, always terminated.
void CopyCut(char *dst, size_t cbDst, const char *src) { std::snprintf(dst, cbDst, "%s", src != nullptr ? src : ""); }

}  // namespace

void UPDTRunInit(UPDT_RUN *pRun, UPDT_OPTIONS *pOpts)
{
    *pRun = UPDT_RUN{};
    CopyCut(pRun->szVolume, sizeof(pRun->szVolume), "/volume1");
    CopyCut(pRun->szLang, sizeof(pRun->szLang), "enu");
    *pOpts = UPDT_OPTIONS{};
}

void UPDTPrintUsage()
{
    std::puts("updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]");
    std::puts(" -g: for group update");
    std::puts(" -v: specify an avaible volume for upgrade task.");
    std::puts(" -x: decompress hda1.tgz to KavoUpgrade.tar, default to mv hda1.tgz to KavoUpgrade.tar.gz");
    std::puts(" -d: specify an upd@ter path and check version of system on disk.");
    std::puts(" -a: check the recover patch is available or not.");
    std::puts(" -k: execute pre/post hook");
    std::puts(" -f: update factory partition.");
    std::puts(" -b: update bios.");
}

UPDT_PARSE_RESULT UPDTParseOptions(int argc, char **argv, UPDT_RUN *pRun, UPDT_OPTIONS *pOpts, char *szJobDir,
                                   int cbJobDir)
{
    // Zero rather than 1 makes glibc's getopt also reset its internal scan state, so a second
    // parse in the same process starts clean.
    optind = 0;  // always parse from the first argument
    int opt;
    while ((opt = getopt(argc, argv, UPDT_OPTION_STRING)) != -1) {
        switch (opt) {
        case 'h':
            return UPDT_PARSE_HELP;
        case 'b':
        case 'f':
            // -b and -f end parsing at once: options after them are not applied.
            CopyCut(szJobDir, cbJobDir, optarg);
            return opt == 'b' ? UPDT_PARSE_BIOS : UPDT_PARSE_FACTORY;
        case 'g':
            pRun->blGroupUpdate = 1;
            // Options apply in order: with eMMC boot, "-v /volume2 -g" ends with "/tmp", while "-g
            // -v /volume2" ends with "/volume2".
            if (pRun->blEmmcBoot) CopyCut(pRun->szVolume, sizeof(pRun->szVolume), "/tmp");
            break;
        case 'x':
            pOpts->blDecompress = 1;
            break;
        case 's':
            pOpts->blFinishS = 1;
            break;
        case 'p':
            pOpts->blNotice = 1;
            // -p stores argv[0], the path the program was started by, not an option argument.
            CopyCut(pRun->szSelfPath, sizeof(pRun->szSelfPath), argv[0]);
            break;
        case 'v':
            CopyCut(pRun->szVolume, sizeof(pRun->szVolume), optarg);
            break;
        case 'r':
            pOpts->blSmallUpdate = 1;
            CopyCut(pRun->szVolume, sizeof(pRun->szVolume), optarg);
            break;
        case 'd':
            pOpts->blDiskCheck = 1;
            CopyCut(pRun->szVolume, sizeof(pRun->szVolume), optarg);
            break;
        case 'a':
            pOpts->blRecoverCheck = 1;
            CopyCut(pOpts->szRecoverRoot, sizeof(pOpts->szRecoverRoot), optarg);
            break;
        case 'k':
            if (std::strcmp(optarg, "pre") == 0) {
                pOpts->blPreHook = 1;
            } else if (std::strcmp(optarg, "post") == 0) {
                pOpts->blPostHook = 1;
            } else {
                VLIBC_LOG_ERR("updater: invalid option for -k [pre/post]");
                return UPDT_PARSE_ERROR;
            }
            break;
        case 'l':
            // An empty -l argument keeps the previous language, "enu" by default.
            if (optarg[0] != '\0') CopyCut(pRun->szLang, sizeof(pRun->szLang), optarg);
            break;
        default:
            // getopt reports unknown letters and missing arguments alike as '?'.
            VLIBC_LOG_ERR("updater: invalid option [%c]", opt);
            return UPDT_PARSE_ERROR;
        }
    }
    return UPDT_PARSE_END;
}
