// Files on the boot partition and the disks' system partition at "/tmpRoot".
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "kavo/boot.h"
#include "kavo/fs.h"
#include "updater_boot.h"
#include "updater_run.h"
#include "vlibc/error.h"
#include "vlibc/proc.h"

namespace {

// The exit status of a program run by VLIBCExecl; one that could not be
// started, waited for, or was ended by a signal counts as status 255.
int ExitStatus(int result) { return result < 0 ? VLIBC_EXEC_FAILED_STATUS : result; }

struct FsInfoDeleter {
    void operator()(FS_INFO *pInfo) const { FSInfoFree(pInfo); }
};

}  // namespace

int UPDTRemoveBootFile(const char *szName)
{
    if (szName == nullptr) return -1;
    const kavo::BootPartMount boot(KAVO_BOOT_PART2_DEV);
    if (!boot.mounted()) {
        VLIBC_LOG_ERR("Failed to mount boot partition");
        return -1;
    }

    const std::string path = std::string(KAVO_BOOT_MOUNT_POINT) + "/" + szName;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;

    // The name goes to rm as one argument; no shell sees it.
    const int status = ExitStatus(VLIBCExecl("/bin/rm", VLIBC_FORK_OPTS_COPY, "-f", path.c_str(), nullptr));
    if (status == 0) return 0;
    VLIBC_LOG_ERR("Failed to remove file:%s, Err[%d]", path.c_str(), status);
    // Reported as the wait status a shell run of the command gives back.
    return status << 8;
}

int UPDTMountRoot(const char *szDevPath)
{
    int status = ExitStatus(VLIBCExecl("/bin/mkdir", VLIBC_FORK_OPTS_COPY, "-p", UPDT_ROOT_MOUNT_POINT, nullptr));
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
    status = szDevPath == nullptr
                 ? 1
                 : ExitStatus(VLIBCExecl("/bin/mount", VLIBC_FORK_OPTS_COPY, szDevPath, UPDT_ROOT_MOUNT_POINT, nullptr));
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
    return ExitStatus(VLIBCExecl("/bin/umount", VLIBC_FORK_OPTS_COPY, szMode, szPath, nullptr));
}
