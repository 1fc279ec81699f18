// The BIOS upgrade: whether the machine's BIOS is to be reflashed from the
// patch, and the flash with the vendor flasher that suits the machine (the
// Insyde flasher with the EFI boot-loader layout, the AMI flasher otherwise).
// Works in the patch directory, the current one; every patch file is named
// relative to it. On a high-availability pair the HA manager is told before
// and after the flash.
#pragma once

#include <cstdio>

// Patch files of both flashers.
inline constexpr const char *UPDT_BIOS_IMAGE = "bios.ROM";
// Used instead of the image when the installed BIOS belongs to family 1.
inline constexpr const char *UPDT_BIOS_FAMILY1_IMAGE = "bios100.ROM";
// Scratch output of the AMI flasher's information queries; removed at the end.
inline constexpr const char *UPDT_OLD_BIOS_VER = "old_bios_ver";
inline constexpr const char *UPDT_NEW_BIOS_VER = "new_bios_ver";
// The link under which the AMI flasher loads its driver.
inline constexpr const char *UPDT_AMI_DRIVER_LINK = "amifldrv_mod.o";
inline constexpr const char *UPDT_AMI_FLASHER_64 = "afulnx_26_64";
inline constexpr const char *UPDT_AMI_FLASHER_32 = "afulnx_26_32";
inline constexpr const char *UPDT_AMI_DRIVER_64 = "amifldrv_mod64.o";
inline constexpr const char *UPDT_AMI_DRIVER_32 = "amifldrv_mod32.o";
// The Insyde flasher and its configuration.
inline constexpr const char *UPDT_INSYDE_FLASHER = "H2OFFT-Lx64";
inline constexpr const char *UPDT_INSYDE_CONFIG = "platform.ini";

// System copies of kernel modules: "/lib/modules/" and the module's file name.
inline constexpr const char *UPDT_MODULE_DIR = "/lib/modules";
// Devices the flashers work through, created when missing.
inline constexpr const char *UPDT_DEV_MEM = "/dev/mem";
inline constexpr const char *UPDT_DEV_ISFL = "/dev/isfl";
inline constexpr const char *UPDT_GET_KEY_VALUE = "/bin/get_key_value";
inline constexpr const char *UPDT_INSMOD = "/sbin/insmod";
inline constexpr const char *UPDT_RMMOD = "/sbin/rmmod";

// Flash runs of the AMI flasher before the upgrade is given up.
inline constexpr int UPDT_BIOS_FLASH_RUNS = 3;

// 1 when the BIOS was flashed; 0 when there was nothing to do (or the Insyde
// flash succeeded); -1 on failure or when the upgrade is skipped. Removes the
// flashers' scratch files and, on a high-availability pair, sends the end
// notice on every path.
int UPDTBiosUpgrade();
// The Insyde path: driver modules in place and loaded, the flash, the modules
// unloaded. 0 when flashed, -1 on failure (code 0x2A00 when the flasher failed).
int UPDTBiosUpgradeInsyde();

// Reads a key reader's output on a ROM id: its first line, at most 7
// characters, into szLine, which keeps what it held when there is no output.
// The ROM id is the decimal number the line begins with, 0 when none.
int UPDTRomIdRead(std::FILE *pOutput, char (&szLine)[8]);
