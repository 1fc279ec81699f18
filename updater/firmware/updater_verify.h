// The boot-loader layout of the machine and the verification of files on the
// boot partitions against their checksum manifests.
#pragma once

// DMI product name; "Kavoden" selects the EFI boot-loader layout.
inline constexpr const char *UPDT_DMI_PRODUCT_NAME_PATH = "/sys/class/dmi/id/product_name";

// Boot-loader layouts on the factory partition. The directories end in a slash.
inline constexpr const char *UPDT_EFI_BOOT_DIR = "EFI/boot/";
inline constexpr const char *UPDT_LEGACY_BOOT_DIR = "boot/grub/";
inline constexpr const char *UPDT_EFI_BOOT_FILE = "KavoBootLoader.efi";
inline constexpr const char *UPDT_LEGACY_BOOT_FILE = "stage2";
inline constexpr const char *UPDT_EFI_BOOT_CONF = "KavoBootLoader.conf";
inline constexpr const char *UPDT_LEGACY_BOOT_CONF = "grub.conf";

// 1 when the machine uses the EFI boot-loader layout, else 0.
int UPDTIsEfiBoot();
// 0 when every file listed in the directory's "checksum.kavo" matches, else -1.
int KAVOBootVerifyPatch(const char *szDir);
// Verifies the factory partition mounted at "/tmp/bootmnt": flags bit 0 its
// boot-loader directory, flags above 1 also its root. 0 or -1.
int KAVOFactoryVerifyPatch(int flags);
