/*
 * Decides the boot-loader layout from the DMI product name and checks directories on the boot
 * partitions against their checksum manifests through KAVOChecksumVerify. KAVOFactoryVerifyPatch
 * finds the boot-loader directory under the factory mount point from that layout, so the factory
 * partition must already be mounted there; each check reports failure through syslog and -1.
 */
#include "firmware/updater_verify.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/updater_fs.h"
#include "kavo/boot.h"
#include "kavo/system.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

int UPDTIsEfiBoot()
{
    vlibc::UniqueFile file(std::fopen(UPDT_DMI_PRODUCT_NAME_PATH, "r"));
    if (!file) {
        // No DMI product name: the machine uses the legacy layout.
        VLIBC_LOG_ERR("File not exist: %s", UPDT_DMI_PRODUCT_NAME_PATH);
        return 0;
    }
    // At most 14 characters of the name are read before trimming and the comparison.
    char szName[15] = {};
    if (VLIBCProcFgets(szName, sizeof(szName), file.get()) == nullptr) return 0;
    VLIBCStrTrimSpace(szName, nullptr);
    return std::strcmp(szName, "Kavoden") == 0 ? 1 : 0;
}

int KAVOBootVerifyPatch(const char *szDir)
{
    if (KAVOChecksumVerify(szDir) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", __func__, __LINE__);
        return -1;
    }
    return 0;
}

int KAVOFactoryVerifyPatch(int flags)
{
    const char *szBootDir = UPDTIsEfiBoot() ? UPDT_EFI_BOOT_DIR : UPDT_LEGACY_BOOT_DIR;
    if (flags == 0) {
        syslog(LOG_ERR, "%s(%d): invalid parameters.", __func__, __LINE__);
        return -1;
    }
    // Bit 0 checks the boot-loader directory and any value above 1 also checks the partition root,
    // so 2 checks only the root and 3 checks both.
    if (flags & 1) {
        const std::string dir = UPDTJoinPath(KAVO_BOOT_MOUNT_POINT, szBootDir);
        if (KAVOChecksumVerify(dir.c_str()) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to verify checksum.", __func__, __LINE__);
            return -1;
        }
    }
    if (flags > 1 && KAVOChecksumVerify(KAVO_BOOT_MOUNT_POINT) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to verify checksum.", __func__, __LINE__);
        return -1;
    }
    return 0;
}
