// The boot image table's operations: set-up, backup, installation and
// restoration of the boot partition's images.
#include "run/updater_boot_patch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/updater_execute.h"
#include "common/updater_own_dir.h"
#include "common/updater_run.h"
#include "common/updater_util.h"
#include "kavo/boot.h"
#include "kavo/system.h"
#include "run/updater_scratch.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/raii.h"

namespace {

std::string BootPath(const char *szName) { return UPDTJoinPath(KAVO_BOOT_MOUNT_POINT, szName); }

std::string BackupDir() { return UPDTBootBackupDir(UPDTRunSettings().szVolume); }

// The backup directory as the backup took it. The volume's top level may let
// every user rename its entries, so after the backup has judged the directory
// its own, everything done inside it goes through this descriptor: a
// directory another user puts at its name later is never read, written or
// restored from. Programs given a path get the descriptor's
// ("/proc/PID/fd/N").
struct BackupHandle {
    vlibc::UniqueFd fd;
    bool blVerified = false;  // the backup matched its own manifest when it was made
};

BackupHandle &Backup()
{
    static BackupHandle handle;
    return handle;
}

// Whether the backup matches its own manifest (a copy of the boot
// partition's), computed here.
bool MatchesItsManifest(int dirFd)
{
    return KAVOChecksumVerifyReportEx(UPDTDescriptorPath(dirFd).c_str(), nullptr, KAVO_CHECKSUM_IN_PROCESS) == 0;
}

// Whether the backup has a file of the name. A failed look counts as one there.
bool InBackup(int dirFd, const char *szName)
{
    struct stat st;
    return fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

bool BadTable(const KAVO_BOOT_IMAGE *pImages, int nImages)
{
    if (pImages != nullptr && nImages >= 0) return false;
    VLIBC_LOG_ERR("bad parameters");
    return true;
}

// The names an entry's installation writes or removes on the boot partition:
// its boot name, and its patch name where that differs (the image is copied
// under the patch name). Backup and restoration cover both, so a rollback
// leaves no file there that was not there before.
int NamesOnBootPartition(const KAVO_BOOT_IMAGE &image, const char *rgszNames[2])
{
    rgszNames[0] = image.szBootName;
    if (std::strcmp(image.szBootName, image.szPatchName) == 0) return 1;
    rgszNames[1] = image.szPatchName;
    return 2;
}

// A failed look counts as something there: a backup never stands for a
// place it could not look at.
bool Exists(const std::string &path) { return UPDTPathState(path.c_str()) != UPDT_PATH_STATE::ABSENT; }

// Removes a file; one that is not there counts as removed. 0 or -1.
int RemoveFile(const std::string &path) { return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : -1; }

// Backs up one name of an entry (blRequired: the name of a required image).
// False when the backup cannot stand for what the boot partition holds under
// that name.
bool BackupName(const char *szName, bool blRequired, const std::string &backupDir, int dirFd)
{
    const std::string source = BootPath(szName);
    if (!Exists(source)) {
        // Not on the boot partition: no copy is kept, so a restore removes
        // whatever installation puts there. A stale copy of an earlier run
        // would bring back a file that is not there now.
        if (blRequired) VLIBC_LOG(LOG_INFO, "%s is not on the boot partition, a rollback removes it", szName);
        if (unlinkat(dirFd, szName, 0) == 0 || errno == ENOENT) return true;
        VLIBC_LOG_ERR("unlink %s fail [%m]", UPDTJoinPath(backupDir, szName).c_str());
        return false;
    }
    if (UPDTRun("/bin/cp", "-f", source.c_str(), UPDTDescriptorPath(dirFd).c_str()) == 0) return true;
    const std::string command = "cp -f " + source + " " + backupDir;
    VLIBC_LOG_ERR("fail to backup images. %s", command.c_str());
    return false;
}

// A run that ended before its ending (killed, or the machine lost power)
// leaves its backup on the volume and the boot partition possibly half
// written: some images new, some old, the manifest of either. Copying that
// partition over the backup would make a later rollback restore the mix. So
// when the partition does not verify against its own manifest while the
// backup left there does, the backup stands for the partition and is kept.
bool KeepInterruptedRunsBackup(const std::string &backupDir, int dirFd)
{
    if (!InBackup(dirFd, KAVO_CHECKSUM_FILE)) return false;
    if (KAVOChecksumVerify(KAVO_BOOT_MOUNT_POINT) == 0) return false;
    if (KAVOChecksumVerify(UPDTDescriptorPath(dirFd).c_str()) != 0) return false;
    VLIBC_LOG_ERR("%s does not verify, the backup in %s is kept", KAVO_BOOT_MOUNT_POINT, backupDir.c_str());
    return true;
}

// Removes or copies one image; for a copy without blSmallUpdate its lines of
// the patch manifest go to the boot manifest first. 0 or -1 (logged).
int InstallImage(const KAVO_BOOT_IMAGE &image, int blSmallUpdate, int blEmmcBoot, UPDTScratchManifest &manifest)
{
    const char *szName = image.szPatchName;
    int status;
    if (UPDTRemovedByInstall(image, blEmmcBoot)) {
        VLIBC_LOG_ERR("file [%s/%s] is being removed", KAVO_BOOT_MOUNT_POINT, szName);
        status = UPDTRun("/bin/rm", "-f", BootPath(szName).c_str());
    } else {
        if (!blSmallUpdate) {
            // The lines are selected by the boot name.
            const std::string command = std::string("/bin/grep -i ") + image.szBootName + " " + KAVO_CHECKSUM_FILE +
                                        " >> " + manifest.path();
            if (manifest.AppendLinesNaming(image.szBootName, KAVO_CHECKSUM_FILE, false) != 0) {
                VLIBC_LOG_ERR("Fail to get checksum. [%s]", command.c_str());
                return -1;
            }
            VLIBC_LOG_ERR("checksum generated by [%s]", command.c_str());
        }
        VLIBC_LOG_ERR("file [%s] is being copied to [%s]", szName, KAVO_BOOT_MOUNT_POINT);
        status = UPDTIsRegularPatchFile(szName) ? UPDTRun("/bin/cp", "-f", szName, KAVO_BOOT_MOUNT_POINT) : -1;
    }
    if (status != 0) {
        VLIBC_LOG_ERR("fail to install patch.");
        return -1;
    }
    VLIBC_LOG_ERR("file [%s/%s] process done.", KAVO_BOOT_MOUNT_POINT, szName);
    return 0;
}

// Puts one name back from the backup, or removes it when there is no copy. 0 or -1 (logged).
int RestoreName(const char *szName, const std::string &backupDir, int dirFd)
{
    const std::string source = UPDTJoinPath(backupDir, szName);
    const std::string target = BootPath(szName);
    int result;
    if (InBackup(dirFd, szName)) {
        // Logged as the wait status of the command "/bin/cp -f "SOURCE" "TARGET"".
        const std::string copy = UPDTJoinPath(UPDTDescriptorPath(dirFd), szName);
        result = UPDTRun("/bin/cp", "-f", copy.c_str(), target.c_str()) << 8;
        VLIBC_LOG_ERR("Copying file [%s] as [%s], result[%d]", source.c_str(), target.c_str(), result);
    } else {
        // A file installation never wrote is already as it was.
        result = RemoveFile(target);
        VLIBC_LOG_ERR("Removing file [%s], result[%d]", target.c_str(), result);
    }
    if (result == 0) return 0;
    VLIBC_LOG_ERR("Restore [%s] fail, remove it from kavoboot", szName);
    return -1;
}

}  // namespace

int KAVOBootInitPatch(KAVO_BOOT_IMAGE *pImages, int nImages)
{
    if (BadTable(pImages, nImages)) return -1;
    for (int i = 0; i < nImages; ++i) {
        KAVO_BOOT_IMAGE &image = pImages[i];
        struct stat st;
        if (stat(image.szPatchName, &st) == 0) {
            image.blPresent = 1;
            continue;
        }
        if (errno != ENOENT) {
            syslog(LOG_ERR, "%s(%d): failed to stat file %s", __func__, __LINE__, image.szPatchName);
            return -1;
        }
        image.blPresent = 0;
        if (image.blRequired) {
            VLIBC_LOG_ERR("Lake of %s for upgrade", image.szPatchName);
            return -1;
        }
        const std::string onBoot = BootPath(image.szPatchName);
        if (stat(onBoot.c_str(), &st) != 0 && errno != ENOENT) {
            VLIBC_LOG_ERR("Failed to stat file %s", onBoot.c_str());
            return -1;
        }
    }
    return 0;
}

int KAVOBootBackupPatch(KAVO_BOOT_IMAGE *pImages, int nImages)
{
    if (BadTable(pImages, nImages)) return -1;
    const std::string backupDir = BackupDir();
    // The backup is root's own directory: what another user left at its name
    // (a link, a FIFO, a file, a directory) is moved aside, so that no copy
    // is written through something of theirs and no rollback reads from it.
    BackupHandle &backup = Backup();
    backup = {};
    vlibc::UniqueFd fd;
    if (VLIBCFileFixedDir(backupDir.c_str(), 0755) != 0 || !(fd = UPDTOpenOwnDir(backupDir))) {
        VLIBC_LOG_ERR("fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    if (!KeepInterruptedRunsBackup(backupDir, fd.get())) {
        for (int i = 0; i < nImages; ++i) {
            if (!pImages[i].blPresent) continue;
            const char *rgszNames[2];
            const int nNames = NamesOnBootPartition(pImages[i], rgszNames);
            for (int n = 0; n < nNames; ++n) {
                if (!BackupName(rgszNames[n], n == 0 && pImages[i].blRequired, backupDir, fd.get())) return -1;
            }
        }
    }
    backup.blVerified = MatchesItsManifest(fd.get());
    backup.fd = std::move(fd);
    return 0;
}

int KAVOBootInstallPatch(KAVO_BOOT_IMAGE *pImages, int nImages, int blSmallUpdate)
{
    if (BadTable(pImages, nImages)) return -1;
    const UPDT_RUN &run = UPDTRunSettings();
    // Both records only prove that the system and the patch are readable.
    int result = 0;
    UPDT_SYS_INFO sys{};
    if (UPDTGetSysInfo("/", &sys, &result) != 0) {
        VLIBC_LOG_ERR("Failed to get sys (/) info");
        return result;
    }
    UPDT_PATCH_INFO patch{};
    if (UPDTGetPatchInfo(run.szPatchDir, &patch, &result) != 0) {
        VLIBC_LOG_ERR("Failed to get patch (%s) info", run.szPatchDir);
        return result;
    }

    UPDTScratchManifest manifest(UPDT_BOOT_MANIFEST_TMP);
    for (int i = 0; i < nImages; ++i) {
        const KAVO_BOOT_IMAGE &image = pImages[i];
        if (!image.blPresent || std::strcmp(image.szBootName, KAVO_CHECKSUM_FILE) == 0) continue;
        if (InstallImage(image, blSmallUpdate, run.blEmmcBoot, manifest) != 0) return -1;
    }

    if (!blSmallUpdate) {
        // The partition's manifest is replaced as a whole by the lines selected here.
        const std::string target = BootPath(KAVO_CHECKSUM_FILE);
        const std::string command = std::string("/bin/cp -f ") + manifest.path() + " " + target;
        const int status = manifest.Publish(target, "-f");
        if (status != 0) {
            VLIBC_LOG_ERR("Cmd [%s] fail, ret = %d [%m]", command.c_str(), status);
            return -1;
        }
        VLIBC_LOG_ERR("checksum file updated by [%s]", command.c_str());
    }
    const int status = UPDTRun("/bin/sync");
    if (status != 0) {
        VLIBC_LOG_ERR("Cmd [%s] fail, ret = %d", "/bin/sync", status);
        return -1;
    }
    return 0;
}

int KAVOBootRestorePatch(KAVO_BOOT_IMAGE *pImages, int nImages)
{
    if (BadTable(pImages, nImages)) return -1;
    const std::string backupDir = BackupDir();
    // The backup this run made, or else root's own directory at the name.
    BackupHandle &backup = Backup();
    vlibc::UniqueFd opened;
    const int dirFd = backup.fd ? backup.fd.get() : (opened = UPDTOpenOwnDir(backupDir)).get();
    // A backup with a manifest must match it to be restored: one this run
    // made when it matched it then, any other always.
    if (dirFd < 0 ||
        (InBackup(dirFd, KAVO_CHECKSUM_FILE) && (!backup.fd || backup.blVerified) && !MatchesItsManifest(dirFd))) {
        VLIBC_LOG_ERR("the backup in %s does not match its manifest, nothing is restored", backupDir.c_str());
        return -1;
    }
    int result = 0;
    for (int i = 0; i < nImages; ++i) {
        const KAVO_BOOT_IMAGE &image = pImages[i];
        if (!image.blPresent) {
            VLIBC_LOG_ERR("Skip restoring [%s]", image.szBootName);
            continue;
        }
        const char *rgszNames[2];
        const int nNames = NamesOnBootPartition(image, rgszNames);
        for (int n = 0; n < nNames; ++n) {
            VLIBC_LOG_ERR("Restoring [%s]", rgszNames[n]);
            if (RestoreName(rgszNames[n], backupDir, dirFd) != 0) result = -1;
        }
    }
    return result;
}

bool UPDTRemovedByInstall(const KAVO_BOOT_IMAGE &image, int blEmmcBoot)
{
    const char *szName = image.szPatchName;
    if (std::strcmp(szName, "updater") == 0 || std::strcmp(szName, UPDT_PATCH_VERSION_FILE) == 0) return true;
    return std::strcmp(szName, "hda1.tgz") == 0 && !blEmmcBoot;
}

int UPDTRemoveBootBackup(const char *szVolume)
{
    const std::string backupDir = UPDTBootBackupDir(szVolume);
    BackupHandle &backup = Backup();
    vlibc::UniqueFd fd = std::move(backup.fd);
    backup = {};
    struct stat st;
    if (!fd) {
        // No backup of this run: only root's own directory at the name goes.
        if (lstat(backupDir.c_str(), &st) != 0 && errno == ENOENT) return 0;
        fd = UPDTOpenOwnDir(backupDir);
        if (!fd) return -1;
    }
    // The backup holds files only; they go through the descriptor, and the
    // name goes only while it is still this directory.
    return UPDTRemoveOwnDir(fd.get(), backupDir);
}
