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
