// The updater's work on the boot device: files on the boot partition, the
// disks' system partition at "/tmpRoot", boot-file verification, the boot
// loader and the factory partition.
#pragma once

// Where a data disk's system partition is mounted for work outside the running root.
inline constexpr const char *UPDT_ROOT_MOUNT_POINT = "/tmpRoot";
// DMI product name; "Kavoden" selects the EFI boot-loader layout.
inline constexpr const char *UPDT_DMI_PRODUCT_NAME_PATH = "/sys/class/dmi/id/product_name";

// Boot-loader layouts on the factory partition. The directories end in a slash.
inline constexpr const char *UPDT_EFI_BOOT_DIR = "EFI/boot/";
inline constexpr const char *UPDT_LEGACY_BOOT_DIR = "boot/grub/";
inline constexpr const char *UPDT_EFI_BOOT_FILE = "KavoBootLoader.efi";
inline constexpr const char *UPDT_LEGACY_BOOT_FILE = "stage2";
inline constexpr const char *UPDT_EFI_BOOT_CONF = "KavoBootLoader.conf";
inline constexpr const char *UPDT_LEGACY_BOOT_CONF = "grub.conf";
// The legacy boot loader of the two older models, installed as "stage2".
inline constexpr const char *UPDT_OLD_MODEL_BOOT_FILE = "grub.oldmodel";
// Key-value file with key "GRUB_VERSION": in the patch and in the factory partition's root.
inline constexpr const char *UPDT_GRUB_VERSION_FILE = "GRUB_VER";
inline constexpr const char *UPDT_GRUB_VERSION_KEY = "GRUB_VERSION";

// Removes a file (name relative to the boot partition's root) from the boot
// partition. -1 when the partition cannot be mounted; 0 when the file is
// absent or was removed; the removal command's raw wait status when it failed.
int UPDTRemoveBootFile(const char *szName);
// Mounts a system partition at "/tmpRoot". 0 when mounted or already mounted
// there; otherwise the failing command's exit status (positive).
int UPDTMountRoot(const char *szDevPath);
// Unmounts a path (forced in network-install mode, else recursively); the
// exit status of the unmount command. The mode is the run settings'.
int UPDTUmount(const char *szPath);
// UPDTUmount for a run in network-install mode (blNetInstall) or not.
int UPDTUmountAs(const char *szPath, int blNetInstall);

// 1 when the machine uses the EFI boot-loader layout, else 0.
int UPDTIsEfiBoot();
// 0 when every file listed in the directory's "checksum.kavo" matches, else -1.
int KAVOBootVerifyPatch(const char *szDir);
// Verifies the factory partition mounted at "/tmp/bootmnt": flags bit 0 its
// boot-loader directory, flags above 1 also its root. 0 or -1.
int KAVOFactoryVerifyPatch(int flags);

// Replaces the boot loader on the factory partition when the running build or
// the recorded boot-loader version asks for it. 1 when replaced (the caller
// verifies), 0 when nothing was needed or the decision could not be made, -1
// when the update failed. Works in the patch directory (the current one).
int UPDTUpdateGrub();
// The boot-loader update with verification, up to five attempts. *pStop is
// set to 0, or to 1 when the run must stop (group update, from the run settings). UPDT_OK,
// UPDT_ERR_FLASH (the factory partition could not be mounted or verified) or
// the boot-loader update's -1.
int UPDTUpdateFactoryPartition(int *pStop);
