// Files on the boot partition and the disks' system partition at "/tmpRoot".
#include "firmware/updater_mount.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/updater_execute.h"
#include "common/updater_fs.h"
#include "common/updater_run.h"
#include "kavo/boot.h"
#include "kavo/fs.h"
#include "vlibc/disk.h"
#include "vlibc/error.h"

namespace {

struct FsInfoDeleter {
    void operator()(FS_INFO *pInfo) const { FSInfoFree(pInfo); }
};

// Removes one file from the boot partition, which the caller has mounted.
int RemoveMountedBootFile(const char *szName)
{
    const std::string path = UPDTJoinPath(KAVO_BOOT_MOUNT_POINT, szName);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;

    // The name goes to rm as one argument; no shell sees it.
    const int status = UPDTRun("/bin/rm", "-f", path.c_str());
    if (status == 0) return 0;
    VLIBC_LOG_ERR("Failed to remove file:%s, Err[%d]", path.c_str(), status);
    // Reported as the wait status a shell run of the command gives back.
    return status << 8;
}

}  // namespace

int UPDTRemoveBootFile(const char *szName) { return UPDTRemoveBootFiles(&szName, 1); }

int UPDTRemoveBootFiles(const char *const *rgszNames, int nNames)
{
    if (rgszNames == nullptr || nNames < 1 || std::find(rgszNames, rgszNames + nNames, nullptr) != rgszNames + nNames) {
        return -1;
    }
    // One mount for all: each unmount drops the partition's cached pages.
    const kavo::BootPartMount boot(KAVO_BOOT_PART2_DEV);
    if (!boot.mounted()) {
        VLIBC_LOG_ERR("Failed to mount boot partition");
        return -1;
    }
    int result = 0;
    for (int i = 0; i < nNames; ++i) {
        const int removed = RemoveMountedBootFile(rgszNames[i]);
        if (result == 0) result = removed;
    }
    return result;
}

int UPDTMountRoot(const char *szDevPath, bool blReadOnly)
{
    int status = blReadOnly ? 0 : UPDTRun("/bin/mkdir", "-p", UPDT_ROOT_MOUNT_POINT);
    if (status != 0) {
        VLIBC_LOG_ERR("fail to make directory :%s", UPDT_ROOT_MOUNT_POINT);
        return status;
    }

    FS_INFO *pRaw = nullptr;
    const int found = FSInfoGet(UPDT_ROOT_MOUNT_POINT, &pRaw);
    const std::unique_ptr<FS_INFO, FsInfoDeleter> info(pRaw);
    if (found == 1 && info && szDevPath != nullptr && std::strcmp(info->szDevice, szDevPath) == 0) {
        VLIBC_LOG_ERR("already mounted. dev=%s, path=%s", szDevPath, UPDT_ROOT_MOUNT_POINT);
        return 0;
    }

    // Without a device the mount command is not run at all: alone with the
    // mount point it would mount whatever the file-system table names there.
    if (szDevPath == nullptr) {
        status = 1;
    } else {
        status = blReadOnly ? UPDTRun("/bin/mount", "-o", "ro", szDevPath, UPDT_ROOT_MOUNT_POINT)
                            : UPDTRun("/bin/mount", szDevPath, UPDT_ROOT_MOUNT_POINT);
    }
    if (status != 0) {
        VLIBC_LOG_ERR("mount root partition failed. devPath=%s, path=%s", szDevPath ? szDevPath : "(null)",
                      UPDT_ROOT_MOUNT_POINT);
    }
    return status;
}

int UPDTUmount(const char *szPath) { return UPDTUmountAs(szPath, UPDTRunSettings().blNetInstall); }

int UPDTUmountAs(const char *szPath, int blNetInstall)
{
    if (szPath == nullptr) return 1;
    // Forced when booted from the network installer, otherwise recursive.
    const char *szMode = blNetInstall ? "-f" : "-R";
    return UPDTRun("/bin/umount", szMode, szPath);
}

UPDTRootMount::UPDTRootMount(int blNetInstall, bool blReadOnly) : blNetInstall_(blNetInstall)
{
    char szDevPath[32] = {};
    // Without a device path the mount is not attempted and counts as failed.
    const bool blKnown = VLIBCDiskSysDevicePathGet(szDevPath, sizeof(szDevPath)) == 0;
    blMounted_ = UPDTMountRoot(blKnown ? szDevPath : nullptr, blReadOnly) == 0;
    if (!blMounted_) VLIBC_LOG_ERR("fail to mount root partition at %s", UPDT_ROOT_MOUNT_POINT);
}

UPDTRootMount::~UPDTRootMount() { UPDTUmountAs(UPDT_ROOT_MOUNT_POINT, blNetInstall_); }
