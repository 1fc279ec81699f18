// What one run of the program knows: the run settings the options fill, the
// options only the selected mode looks at, and the platform facts the start
// of the run queried. The entry owns them and hands them to the modes.
#pragma once

// Run settings; the options fill them, the modes and stages read them.
struct UPDT_RUN {
    char szVolume[32];      // volume that receives the payload
    char szPatchDir[256];   // unpacked patch directory
    char szLang[8];         // language of the user texts
    char szSelfPath[1024];  // path the program was started by (-p)
    int blGroupUpdate;      // -g
    int blEmmcBoot;         // the platform boots from eMMC
    int blNetInstall;       // booted from the network installer ("/initrd" absent); set by the entry
                            // before the mode runs, read from here on
};

// Options that only the selected mode looks at.
struct UPDT_OPTIONS {
    int blDecompress;    // -x
    int blSmallUpdate;   // -r
    int blFinishS;       // -s
    int blNotice;        // -p
    int blPreHook;       // -k pre
    int blPostHook;      // -k post
    int blRecoverCheck;  // -a
    char szRecoverRoot[32];
    int blDiskCheck;  // -d
};

// Everything a mode or a stage of the run reads.
struct UPDT_CONTEXT {
    UPDT_RUN run;
    UPDT_OPTIONS opts;
    int blBootPartitionsSupported;  // the platform has the boot device's partitions (the flash stage)
};

// The run settings of the process, only for the operations whose fixed
// interface leaves no room for them; everything else reads the context it is
// handed. These are exactly: CheckPackageSize (the patch directory),
// CheckPackageSizeFullVolume (volume, patch directory, language),
// UPDTUpdateFactoryPartition (group update), UPDTUmount and UPDTBiosUpgrade
// (network installation), the boot image table's operations
// KAVOBootBackupPatch, KAVOBootInstallPatch and KAVOBootRestorePatch (volume,
// patch directory, eMMC boot), UPDTRemoveStagedUpgrade (volume), and the raw
// flash partitions' operations through updt::mtd::PatchDir and GroupUpdate.
// The settings made current by the innermost UPDTRunScope, or the initial
// settings when there is none.
const UPDT_RUN &UPDTRunSettings();

// Makes *pRun the process's run settings while it lives (the entry's context,
// or a test's settings). Scopes nest; the settings are read, never copied, so
// later changes to *pRun are seen.
class UPDTRunScope {
public:
    explicit UPDTRunScope(const UPDT_RUN *pRun);
    ~UPDTRunScope();
    UPDTRunScope(const UPDTRunScope &) = delete;
    UPDTRunScope &operator=(const UPDTRunScope &) = delete;

private:
    const UPDT_RUN *pPrevious_;
};
