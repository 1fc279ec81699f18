// The boot-loader update on the factory partition.
#pragma once

// The legacy boot loader of the two older models, installed as "stage2".
inline constexpr const char *UPDT_OLD_MODEL_BOOT_FILE = "grub.oldmodel";
// Key-value file with key "GRUB_VERSION": in the patch and in the factory partition's root.
inline constexpr const char *UPDT_GRUB_VERSION_FILE = "GRUB_VER";
inline constexpr const char *UPDT_GRUB_VERSION_KEY = "GRUB_VERSION";

// Replaces the boot loader on the factory partition when the running build or
// the recorded boot-loader version asks for it. 1 when replaced (the caller
// verifies), 0 when nothing was needed or the decision could not be made, -1
// when the update failed. Works in the patch directory (the current one).
int UPDTUpdateGrub();

// What decides the boot-loader update. Versions 1 to 99; an installed version
// that cannot be read is 9999, a patch version that cannot be read is -1.
struct UPDT_GRUB_DECISION {
    bool blEfi = false;       // the EFI boot-loader layout
    bool blOldModel = false;  // one of the two older models
    const char *szBootDir = nullptr;
    const char *szBootFile = nullptr;  // the patch's boot-loader file
    bool blInPatch = false;            // the patch carries it (else only the build test decides)
    int build = 0;                     // the running build
    int threshold = 0;                 // running builds below it get the patch's boot loader
    int installed = 0;                 // the version recorded on the factory partition
    int patch = 0;                     // the version the patch carries
    bool blReplace = false;            // the boot loader is replaced
};

// Decides the boot-loader update as UPDTUpdateGrub does. 1 with the decision,
// 0 when it could not be made (nothing is replaced then). With blJudgeOnly the
// factory partition is mounted read-only and a partition without a version
// record is not stamped: the patch's record stands for it.
int UPDTDecideGrub(UPDT_GRUB_DECISION *pDecision, bool blJudgeOnly);
