// The HA client's named lock files. A lock is held by an open stream on its
// file and goes with the stream (or the process).
#include <fcntl.h>
#include <unistd.h>

#include "internal/aha/aha_log.h"
#include "internal/file/fixed_path.h"
#include "kavo/aha.h"
#include "vlibc/file.h"
#include "vlibc/raii.h"

namespace {

struct LockFile {
    int type;
    const char *szPath;
};

// Looked up in this order.
constexpr LockFile kLockFiles[] = {
    {AHA_LOCK_HA_STATUS, "/tmp/aha/.aha.ha.status.lock"},
    {AHA_LOCK_HA_CONF, "/tmp/aha/.aha.ha.conf.lock"},
    {AHA_LOCK_HA_HWINFO, "/tmp/aha/.aha.ha.hwinfo.lock"},
    {AHA_LOCK_ADJUST_SYS_DISK, "/tmp/aha/.aha.adjust.sys.disk.lock"},
    {AHA_LOCK_BOOT_PROCEDURE, "/tmp/aha/.aha.boot.procedure.lock"},
    {AHA_LOCK_BOOT_UPDATE_DAEMON, "/tmp/aha/.aha.boot.update.daemon.file.lock"},
    {AHA_LOCK_BOOT_RECEIVE_DAEMON, "/tmp/aha/.aha.boot.receive.daemon.file.lock"},
    {AHA_LOCK_UI_AHAINFO, "/tmp/aha/ui/.aha.lock.load.ui.ahainfo"},
    {AHA_LOCK_UI_LOCAL_NODE, "/tmp/aha/ui/.aha.lock.load.ui.ahalocalnode"},
    {AHA_LOCK_UI_REMOTE_NODE, "/tmp/aha/ui/.aha.lock.load.ui.aharemotenode"},
    {AHA_LOCK_BIOS_UPGRADE, "/tmp/aha/.aha.lock.upgrade.bios"},
};

const char *LockPath(int type)
{
    for (const LockFile &lock : kLockFiles) {
        if (lock.type == type) return lock.szPath;
    }
    return nullptr;
}

// The lock file opened for update, created when missing and emptied. The
// files lie in a directory every user may write to: what another user
// planted at the path (a symbolic link, FIFO, device, file) is moved aside,
// never followed or emptied; root's own entry other than a regular file of
// one name is refused (EEXIST), only the lock file itself is used. The directories on the way are the HA
// manager's (root's): a link or another user's directory there is refused
// (ELOOP, EPERM), as it could lead the lock anywhere.
FILE *OpenLockFile(const char *szPath)
{
    if (!vlibc::internal::OwnDirsDownTo(AHA_DIR, szPath)) return nullptr;
    vlibc::UniqueFd fd(VLIBCFileFixedOpen(szPath, O_RDWR | O_CREAT | O_TRUNC, 0666));
    if (!fd) return nullptr;
    FILE *pFile = fdopen(fd.get(), "w+");
    if (pFile != nullptr) fd.release();
    return pFile;
}

// An exclusive lock on the whole file, without waiting.
bool TryLock(FILE *pFile)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fileno(pFile), F_SETLK, &lock) == 0;
}

void CloseHandle(FILE **ppLock)
{
    std::fclose(*ppLock);
    *ppLock = nullptr;
}

}  // namespace

int AHAFileLock(int type, int nRetries, FILE **ppLock)
{
    if (ppLock == nullptr) {
        AHA_LOG_ERR("Error parameter");
        return -1;
    }
    // A stream the handle still holds would be lost with its lock.
    if (*ppLock != nullptr) CloseHandle(ppLock);
    const char *szPath = LockPath(type);
    if (szPath == nullptr) {
        AHA_LOG_ERR("Error file lock type : %d", type);
        return -1;
    }
    *ppLock = OpenLockFile(szPath);
    if (*ppLock == nullptr) {
        AHA_LOG_ERR("failed to fopen %s, errno=%m", szPath);
        return -1;
    }
    for (int nFailed = 0;;) {
        if (TryLock(*ppLock)) return 0;
        if (++nFailed > nRetries) break;
        sleep(1);
    }
    CloseHandle(ppLock);
    return -1;
}

int AHAFileUnlock(FILE **ppLock)
{
    if (ppLock == nullptr || *ppLock == nullptr) return -1;
    struct flock lock = {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fileno(*ppLock), F_SETLK, &lock) != 0) {
        AHA_LOG_ERR("failed to unlock, file pointer:%lx errno=%m", reinterpret_cast<unsigned long>(*ppLock));
    }
    CloseHandle(ppLock);
    return 0;
}
