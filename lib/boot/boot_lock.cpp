// Locked access to the boot device's partitions.
//
// Every program of the system that touches the boot device takes the boot
// semaphore (value 1 when free) and increments the kernel's install count for
// as long as it has a partition mounted at "/tmp/bootmnt". All semaphore
// operations carry SEM_UNDO, so the kernel gives the lock back when a holder
// dies.
//
// Callers unmount on clean-up paths where nothing may be mounted any more (a
// mount that failed has already released, a mount may have gone on without
// the lock). So that such a call never lifts the semaphore above 1 or drives
// the install count below its real users, this process counts its own holds:
// a release gives back only what this process took, and the unmount only
// unmounts what this process mounted. The holds belong to the process that
// took them; a forked child starts with none (the kernel does not carry the
// semaphore's undo record into a child either).
//
// The install count and the mount have no such guard: a holder killed while
// mounted leaves both. So the holder records itself once mounted, and the
// next holder, under the lock, takes back what a holder that is gone left.
#include "kavo/boot.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vlibc/file.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

// Lines of this unit begin with its source file name and line in parentheses.
#define BOOT_LOG(fmt, ...) syslog(LOG_ERR, fmt, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

struct BootHold {
    pid_t pid = 0;
    int nLocks = 0;          // semaphore waits not yet given back
    int nCounts = 0;         // install-count increments not yet decremented
    bool blMounted = false;  // "/tmp/bootmnt" was mounted by this process
};

BootHold gHold;

// This process's holds; a child forked while the parent held starts afresh.
BootHold &CurrentHold()
{
    const pid_t self = getpid();
    if (gHold.pid != self) gHold = BootHold{self};
    return gHold;
}

bool WriteInstallFlag(int fd, char value) { return VLIBCProcWrite(fd, &value, 1) == 1; }

// Waits for the boot lock and counts the job. Every failure is logged and the
// caller goes on without the lock.
void AcquireBootLock()
{
    BootHold &hold = CurrentHold();
    int semId = -1;
    if (!KAVOBootSemGet(&semId)) {
        BOOT_LOG("%s(%d): KAVOBootSemGet fail\n");
        BOOT_LOG("%s(%d): Wait fail");
        return;
    }
    sembuf wait{0, -1, SEM_UNDO};
    if (semop(semId, &wait, 1) != 0) {
        const int err = errno;
        BOOT_LOG("%s(%d): semop fail semid %d errno %d\n", semId, err);
        BOOT_LOG("%s(%d): Wait fail");
        return;
    }
    ++hold.nLocks;

    if (!KAVOBootPartitionsSupported()) return;
    vlibc::UniqueFd flag(open(KAVO_INSTALL_FLAG_PATH, O_RDWR));
    if (!flag) {
        BOOT_LOG("%s(%d): failed to open %s", KAVO_INSTALL_FLAG_PATH);
        KAVOBootSemSignal();
    } else if (!WriteInstallFlag(flag.get(), '1')) {
        BOOT_LOG("%s(%d): failed to inc refcnt on %s", KAVO_INSTALL_FLAG_PATH);
        KAVOBootSemSignal();
    } else {
        ++hold.nCounts;
    }
}

// The kernel's PF_EXITING in a task's flags: set as the process begins to
// exit, before its semaphore undo gives the lock back.
constexpr unsigned long long kTaskExiting = 0x4;

// What /proc shows of a process: when it started, in clock ticks since boot
// (0 when it is gone, also while it is a zombie its parent has not collected
// yet), and whether it is on its way out.
struct ProcessFacts {
    unsigned long long start = 0;
    bool blExiting = false;
};

ProcessFacts FactsOf(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    vlibc::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    char buf[1024];
    const ssize_t n = read(fd.get(), buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    // The name in parentheses may hold spaces; the fields after it begin with
    // the state (the 3rd), the flags are the 9th and the start time the 22nd.
    const char *p = std::strrchr(buf, ')');
    if (p == nullptr || p[1] != ' ') return {};
    const char state = p[2];
    if (state == 'Z' || state == 'X' || state == 'x') return {};
    ProcessFacts facts;
    const char *field = p + 2;
    for (int index = 3; field != nullptr && index <= 22; ++index) {
        if (index == 9) facts.blExiting = (std::strtoull(field, nullptr, 10) & kTaskExiting) != 0;
        if (index == 22) facts.start = std::strtoull(field, nullptr, 10);
        field = std::strchr(field, ' ');
        if (field != nullptr) ++field;
    }
    return facts;
}

// A holder whose lock the kernel gave back may still be exiting: its open
// files and working directory keep the mount busy until it is a zombie. Waits
// for that, a second at most.
void WaitUntilExited(pid_t pid, unsigned long long start)
{
    for (int i = 0; i < 1000 && FactsOf(pid).start == start; ++i) usleep(1000);
}

// Records this process as the holder of the mount. Best effort, like the lock.
void RecordHolder(const BootHold &hold)
{
    unlink(KAVO_BOOT_HOLDER_PATH);
    vlibc::UniqueFd fd(open(KAVO_BOOT_HOLDER_PATH, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return;
    const std::string record = std::to_string(hold.pid) + " " + std::to_string(FactsOf(hold.pid).start) + " " +
                               (hold.nCounts > 0 ? "1" : "0") + "\n";
    VLIBCProcWrite(fd.get(), record.data(), record.size());
}

// Called with the lock held: a holder that ended while it had the partition
// mounted (killed, say) left the mount and its install count behind; the
// semaphore's undo gave its lock back. Its mount is unmounted and its count
// taken back once. A holder that is still exiting counts as ended: the lock
// came back early in its exit. A record of a live process is left alone.
void ReclaimFromEndedHolder()
{
    vlibc::UniqueFd fd(open(KAVO_BOOT_HOLDER_PATH, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return;
    char buf[128] = {};
    const ssize_t n = read(fd.get(), buf, sizeof(buf) - 1);
    long pid = 0;
    unsigned long long start = 0;
    int counted = 0;
    if (n <= 0 || std::sscanf(buf, "%ld %llu %d", &pid, &start, &counted) != 3 || pid <= 0) {
        unlink(KAVO_BOOT_HOLDER_PATH);
        return;
    }
    if (start != 0) {
        const ProcessFacts holder = FactsOf(static_cast<pid_t>(pid));
        if (holder.start == start && !holder.blExiting) return;
        if (holder.start == start) WaitUntilExited(static_cast<pid_t>(pid), start);
    }
    const bool blUnmounted = umount(KAVO_BOOT_MOUNT_POINT) == 0;
    BOOT_LOG("%s(%d): process %ld ended holding %s (unmounted: %d, counted: %d)", pid, KAVO_BOOT_MOUNT_POINT,
             blUnmounted ? 1 : 0, counted);
    if (counted == 1 && KAVOBootPartitionsSupported()) {
        vlibc::UniqueFd flag(open(KAVO_INSTALL_FLAG_PATH, O_RDWR));
        if (!flag || !WriteInstallFlag(flag.get(), '0')) {
            BOOT_LOG("%s(%d): failed to dec refcnt on %s", KAVO_INSTALL_FLAG_PATH);
        }
    }
    unlink(KAVO_BOOT_HOLDER_PATH);
}

// Mounts szDev at the mount point as the given type: 0, or the error number.
int MountAs(const char *szDev, const char *szType)
{
    if (mount(szDev, KAVO_BOOT_MOUNT_POINT, szType, MS_SILENT, nullptr) == 0) return 0;
    return errno;
}

}  // namespace

bool KAVOBootPartitionsSupported() { return true; }

int KAVOBootSemGet(int *pSemId)
{
    if (pSemId == nullptr) return 0;
    int semId = semget(KAVO_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (semId >= 0) {
        if (semctl(semId, 0, SETVAL, 1) != 0) return 0;
    } else if (errno == EEXIST) {
        // A failure to open shows up at the next semaphore operation.
        semId = semget(KAVO_BOOT_SEM_KEY, 1, 0666);
    } else {
        return 0;
    }
    *pSemId = semId;
    return 1;
}

int KAVOBootSemSignal()
{
    BootHold &hold = CurrentHold();
    // Nothing taken, nothing to give back: the semaphore never rises above 1.
    if (hold.nLocks == 0) return 1;

    int semId = -1;
    if (!KAVOBootSemGet(&semId)) {
        BOOT_LOG("%s(%d): KAVOBootSemGet fail\n");
        return 0;
    }
    sembuf giveBack{0, 1, SEM_UNDO};
    if (semop(semId, &giveBack, 1) != 0) {
        const int err = errno;
        BOOT_LOG("%s(%d): semop fail semid %d errno %d\n", semId, err);
        return 0;
    }
    --hold.nLocks;
    return 1;
}

int KAVOBootLockRelease()
{
    BootHold &hold = CurrentHold();
    bool blOk = true;
    // The record goes before the count: a holder killed in between leaves the
    // count one too high (a job in progress), never too low.
    if (hold.nLocks > 0 && !hold.blMounted) unlink(KAVO_BOOT_HOLDER_PATH);
    // Only a count this process added is taken away again.
    if (KAVOBootPartitionsSupported() && hold.nCounts > 0) {
        vlibc::UniqueFd flag(open(KAVO_INSTALL_FLAG_PATH, O_RDWR));
        if (!flag) {
            BOOT_LOG("%s(%d): failed to open %s", KAVO_INSTALL_FLAG_PATH);
            blOk = false;
        } else if (!WriteInstallFlag(flag.get(), '0')) {
            BOOT_LOG("%s(%d): failed to dec refcnt on %s", KAVO_INSTALL_FLAG_PATH);
            blOk = false;
        } else {
            --hold.nCounts;
        }
    }
    if (!KAVOBootSemSignal()) BOOT_LOG("%s(%d): Signal fail");
    return blOk ? 1 : 0;
}

int KAVOBootPartMount(const char *szDev, int op)
{
    BootHold &hold = CurrentHold();
    if (op != KAVO_BOOT_OP_MOUNT) {
        // A mount point this process did not mount (another holder's, or
        // nothing) is left alone.
        if (hold.blMounted && (umount(KAVO_BOOT_MOUNT_POINT) == 0 || errno == EINVAL)) {
            hold.blMounted = false;
        }
        KAVOBootLockRelease();
        return 0;
    }

    const char *szDevice = szDev != nullptr ? szDev : KAVO_BOOT_PART2_DEV;
    AcquireBootLock();
    if (hold.nLocks > 0) {
        ReclaimFromEndedHolder();
        RecordHolder(hold);
    }

    // The mount point is a directory of root's own: a link (to /etc, say), a
    // FIFO or an empty directory another user left there is replaced; a
    // directory of theirs with files in it is refused.
    if (VLIBCFileFixedDir(KAVO_BOOT_MOUNT_POINT, 0777) != 0) {
        BOOT_LOG("%s(%d): failed to mkdir.");
        KAVOBootLockRelease();
        return -1;
    }

    int err = MountAs(szDevice, "ext2");
    if (err == EBUSY) {
        KAVOBootLockRelease();
        return -1;
    }
    if (err != 0) err = MountAs(szDevice, "vfat");
    if (err == 0) {
        hold.blMounted = true;
        return 0;
    }
    if (err != EBUSY) {
        BOOT_LOG("%s(%d): failed to mount boot device %s %s (errno:%d)", szDevice, KAVO_BOOT_MOUNT_POINT, err);
    }
    KAVOBootLockRelease();
    return -1;
}

int KAVOBootPart1Mount() { return KAVOBootPartMount(KAVO_BOOT_PART1_DEV, KAVO_BOOT_OP_MOUNT); }

int KAVOBootPart1Umount() { return KAVOBootPartMount(KAVO_BOOT_PART1_DEV, KAVO_BOOT_OP_UMOUNT); }

int KAVOBootPart2Mount() { return KAVOBootPartMount(KAVO_BOOT_PART2_DEV, KAVO_BOOT_OP_MOUNT); }

int KAVOBootPart2Umount() { return KAVOBootPartMount(KAVO_BOOT_PART2_DEV, KAVO_BOOT_OP_UMOUNT); }

int KAVOHWVersionGet(char *szBuf, int cbBuf)
{
    if (szBuf == nullptr || cbBuf <= 0) return -1;
    vlibc::UniqueFile file(std::fopen(KAVO_HW_VERSION_PATH, "r"));
    if (!file) return -1;
    std::memset(szBuf, 0, static_cast<size_t>(cbBuf));

    std::string line(static_cast<size_t>(cbBuf), '\0');
    if (VLIBCProcFgets(line.data(), cbBuf, file.get()) == nullptr) return -1;
    line.resize(std::strlen(line.c_str()));
    if (const size_t cut = line.find("-j"); cut != std::string::npos) line.resize(cut);
    std::memcpy(szBuf, line.c_str(), line.size() + 1);
    return 0;
}

int KAVOBiosOpen() { return open(KAVO_BIOS_DEV_PATH, O_RDWR); }
