// The update driver: run settings, options, the entry and its modes.
#pragma once

// Process-wide run settings; the options fill them, every stage reads them.
struct UPDT_RUN {
    char szVolume[32];     // volume that receives the payload
    char szPatchDir[256];  // unpacked patch directory
    char szLang[8];        // language of the user texts
    char szSelfPath[1024]; // path the program was started by (-p)
    int blGroupUpdate;     // -g
    int blEmmcBoot;        // the platform boots from eMMC
    int blNetInstall;      // booted from the network installer ("/initrd" absent)
};

extern UPDT_RUN gUpdtRun;

// Options that only the selected mode looks at.
struct UPDT_OPTIONS {
    int blDecompress;      // -x
    int blSmallUpdate;     // -r
    int blFinishS;         // -s
    int blNotice;          // -p
    int blPreHook;         // -k pre
    int blPostHook;        // -k post
    int blRecoverCheck;    // -a
    char szRecoverRoot[32];
    int blDiskCheck;       // -d
};

// Where the option parser stopped.
enum UPDT_PARSE_RESULT {
    UPDT_PARSE_END = 0,   // all options applied
    UPDT_PARSE_HELP,      // -h
    UPDT_PARSE_BIOS,      // -b, with its directory
    UPDT_PARSE_FACTORY,   // -f, with its directory
    UPDT_PARSE_ERROR,     // an option error (logged); the options before it are applied
};

// Puts run settings and options at their initial values.
void UPDTRunInit(UPDT_RUN *pRun, UPDT_OPTIONS *pOpts);

// Applies the options left to right. On -b and -f the option's argument is
// copied into szJobDir (cbJobDir bytes). An unknown letter, a missing argument
// or a -k value other than "pre" or "post" is logged and stops the parser with
// UPDT_PARSE_ERROR; the entry turns it into the option-error ending.
UPDT_PARSE_RESULT UPDTParseOptions(int argc, char **argv, UPDT_RUN *pRun, UPDT_OPTIONS *pOpts, char *szJobDir,
                                   int cbJobDir);

// Prints the nine lines of the usage text.
void UPDTPrintUsage();

// The program: returns its exit status.
int UPDTMain(int argc, char **argv);
