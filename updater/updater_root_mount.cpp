#include "updater_root_mount.h"

#include "updater_boot.h"
#include "vlibc/disk.h"
#include "vlibc/error.h"

UPDTRootMount::UPDTRootMount(int blNetInstall) : blNetInstall_(blNetInstall)
{
    char szDevPath[32] = {};
    // Without a device path the mount is not attempted and counts as failed.
    const bool blKnown = VLIBCDiskSysDevicePathGet(szDevPath, sizeof(szDevPath)) == 0;
    blMounted_ = UPDTMountRoot(blKnown ? szDevPath : nullptr) == 0;
    if (!blMounted_) VLIBC_LOG_ERR("fail to mount root partition at %s", UPDT_ROOT_MOUNT_POINT);
}

UPDTRootMount::~UPDTRootMount() { UPDTUmountAs(UPDT_ROOT_MOUNT_POINT, blNetInstall_); }
