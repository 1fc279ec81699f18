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
//
// The semaphore is open to every user (mode 0666, as its peers expect), so
// its count proves nothing: another user can take it for good, add to it, or
// make the set before root does. The holder record in root's "/run" is what
// proves a holder: it is claimed, under a short lock of root's own, only when
// no live process holds it, so two of root's holders never mount at once
// whatever the count says. A set another user made or owns, or a value above
// 1, is logged as tampered and set right (the set made again as root's while
// nobody holds it, the value brought back to 1). Every wait for the lock ends
// after kBootLockWaitSeconds with an error instead of hanging.
#include "kavo/boot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "vlibc/file.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

// Lines of this unit begin with its source file name and line in parentheses.
#define BOOT_LOG(fmt, ...) syslog(LOG_ERR, fmt, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

// How long a mount waits for the boot lock, in seconds, before it fails: far
// longer than any real holder keeps a partition mounted (an update run
// backs up, installs and verifies the boot images in a minute or two), short
// enough that a lock nobody gives back ends the job with an error, not a hang.
constexpr int kBootLockWaitSeconds = 600;
// While it waits, the mount looks at the set this often, and at the holder
// record of a holder the semaphore let it past this often.
constexpr long kBootLockSliceNs = 100L * 1000 * 1000;
constexpr useconds_t kHolderPollUs = 10 * 1000;
// Root's own lock around the holder record's check and claim, held for
// moments only.
constexpr const char *kHolderLockPath = "/run/kavoboot.lock";

struct BootHold {
    pid_t pid = 0;
    int semId = -1;           // the set this process's waits were made on
    int nLocks = 0;           // semaphore waits not yet given back
    bool blRecorded = false;  // the holder record names this process
    int nCounts = 0;          // install-count increments not yet decremented
    bool blMounted = false;   // "/tmp/bootmnt" was mounted by this process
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

// Seconds on the monotonic clock.
double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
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

// Root's lock around the holder record's check and claim: a file of root's
// own in root's "/run", so no other user can hold it. Root's holders keep it
// for moments; it is tried for five seconds at most.
class HolderRecordLock {
public:
    HolderRecordLock() : fd_(open(kHolderLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        for (int i = 0; fd_ && i < 5000; ++i) {
            if (flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
                blLocked_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            usleep(1000);
        }
    }
    ~HolderRecordLock()
    {
        if (blLocked_) flock(fd_.get(), LOCK_UN);
    }
    HolderRecordLock(const HolderRecordLock &) = delete;
    HolderRecordLock &operator=(const HolderRecordLock &) = delete;
    bool locked() const { return blLocked_; }

private:
    vlibc::UniqueFd fd_;
    bool blLocked_ = false;
};

struct HolderRecord {
    long pid = 0;
    unsigned long long start = 0;
    int counted = 0;
};

// The record at KAVO_BOOT_HOLDER_PATH; false when there is none or it does
// not read as one.
bool ReadHolderRecord(HolderRecord &record)
{
    vlibc::UniqueFd fd(open(KAVO_BOOT_HOLDER_PATH, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    char buf[128] = {};
    const ssize_t n = read(fd.get(), buf, sizeof(buf) - 1);
    return n > 0 && std::sscanf(buf, "%ld %llu %d", &record.pid, &record.start, &record.counted) == 3 && record.pid > 0;
}

enum class HolderState { Self, Live, Ended };

// Whose the record is: this process's, a live holder's, or one that ended (a
// holder that is still exiting counts as ended once it is a zombie: the lock
// came back early in its exit).
HolderState StateOf(const HolderRecord &record)
{
    if (record.start == 0) return HolderState::Ended;
    const ProcessFacts holder = FactsOf(static_cast<pid_t>(record.pid));
    if (holder.start != record.start) return HolderState::Ended;
    if (record.pid == getpid()) return HolderState::Self;
    if (!holder.blExiting) return HolderState::Live;
    WaitUntilExited(static_cast<pid_t>(record.pid), record.start);
    return HolderState::Ended;
}

// A holder that ended while it had the partition mounted (killed, say) left
// the mount and its install count behind; the semaphore's undo gave its lock
// back. Its mount is unmounted and its count taken back once.
void TakeBackFromEndedHolder(const HolderRecord &record)
{
    const bool blUnmounted = umount(KAVO_BOOT_MOUNT_POINT) == 0;
    BOOT_LOG("%s(%d): process %ld ended holding %s (unmounted: %d, counted: %d)", record.pid, KAVO_BOOT_MOUNT_POINT,
             blUnmounted ? 1 : 0, record.counted);
    if (record.counted == 1 && KAVOBootPartitionsSupported()) {
        vlibc::UniqueFd flag(open(KAVO_INSTALL_FLAG_PATH, O_RDWR));
        if (!flag || !WriteInstallFlag(flag.get(), '0')) {
            BOOT_LOG("%s(%d): failed to dec refcnt on %s", KAVO_INSTALL_FLAG_PATH);
        }
    }
    unlink(KAVO_BOOT_HOLDER_PATH);
}

// Writes this process's record whole beside its place and renames it there,
// so a reader never finds half a record. Best effort, like the lock.
void WriteHolderRecord(const BootHold &hold)
{
    const std::string temp = std::string(KAVO_BOOT_HOLDER_PATH) + "." + std::to_string(hold.pid);
    unlink(temp.c_str());
    vlibc::UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return;
    const std::string record = std::to_string(hold.pid) + " " + std::to_string(FactsOf(hold.pid).start) + " " +
                               (hold.nCounts > 0 ? "1" : "0") + "\n";
    const bool blWritten = VLIBCProcWrite(fd.get(), record.data(), record.size()) ==
                           static_cast<ssize_t>(record.size());
    if (!blWritten || rename(temp.c_str(), KAVO_BOOT_HOLDER_PATH) != 0) unlink(temp.c_str());
}

struct SemState {
    unsigned uid = 0;
    unsigned cuid = 0;
    int value = -1;
};
bool SemStateOf(int semId, SemState &state);
void SetValueIfStill(int semId, int from, int to);

enum class Claim { Claimed, Busy, SetGone };

// Called after the semaphore wait: claims the holder record for this process.
// Busy (with the holder in *pLivePid, 0 when the record's lock could not be
// had) while a live process holds it: the semaphore let in a second holder.
// SetGone when the set this process waited on was removed meanwhile (a set
// another user made, made again as root's): the wait counts for nothing.
Claim ClaimHolderRecord(BootHold &hold, long *pLivePid)
{
    *pLivePid = 0;
    const HolderRecordLock lock;
    if (!lock.locked()) return Claim::Busy;
    semid_ds ds{};
    if (hold.nLocks > 0 && semctl(hold.semId, 0, IPC_STAT, &ds) != 0) return Claim::SetGone;
    HolderRecord record;
    if (!ReadHolderRecord(record)) {
        unlink(KAVO_BOOT_HOLDER_PATH);
    } else if (const HolderState state = StateOf(record); state == HolderState::Live) {
        *pLivePid = record.pid;
        return Claim::Busy;
    } else if (state == HolderState::Ended) {
        TakeBackFromEndedHolder(record);
    }
    WriteHolderRecord(hold);
    hold.blRecorded = true;
    // Held, the value is 0: anything above was added by someone who holds
    // nothing, and is taken away again.
    if (SemState held; hold.nLocks > 0 && SemStateOf(hold.semId, held) && held.value > 0) {
        BOOT_LOG("%s(%d): boot semaphore tampered: set of uid %u made by uid %u, value %d while held", held.uid,
                 held.cuid, held.value);
        SetValueIfStill(hold.semId, held.value, 0);
    }
    return Claim::Claimed;
}

// Removes the holder record when it is this process's.
void RemoveOwnRecord(BootHold &hold)
{
    if (!hold.blRecorded) return;
    const HolderRecordLock lock;
    HolderRecord record;
    if (ReadHolderRecord(record) && record.pid == hold.pid) unlink(KAVO_BOOT_HOLDER_PATH);
    hold.blRecorded = false;
}

// The set's owner, its creator and its value.
bool SemStateOf(int semId, SemState &state)
{
    semid_ds ds{};
    if (semctl(semId, 0, IPC_STAT, &ds) != 0) return false;
    state.uid = ds.sem_perm.uid;
    state.cuid = ds.sem_perm.cuid;
    state.value = semctl(semId, 0, GETVAL);
    return state.value >= 0;
}

// Another user who made the set can change or remove it at will. While no
// live holder is on record it is removed (root's waiters on it come back for
// the new one), and the next get makes it again as root's, free.
bool RemoveForeignSet(int semId)
{
    const HolderRecordLock lock;
    if (!lock.locked()) return false;
    HolderRecord record;
    if (ReadHolderRecord(record) && StateOf(record) == HolderState::Live) return false;
    return semctl(semId, 0, IPC_RMID) == 0;
}

// Sets the value from `from` to `to` in one step, without touching any
// holder's undo record; nothing happens when the value is no longer `from`.
void SetValueIfStill(int semId, int from, int to)
{
    sembuf ops[3];
    size_t n = 0;
    if (from > 0) ops[n++] = {0, static_cast<short>(-from), IPC_NOWAIT};
    ops[n++] = {0, 0, IPC_NOWAIT};
    if (to > 0) ops[n++] = {0, static_cast<short>(to), 0};
    semop(semId, ops, n);
}

enum class Wait { Held, Without, TimedOut };

// Waits for the semaphore until the deadline, looking at the set between
// short waits: a set another user made or owns, or a value above 1, is logged
// as tampered once and set right. Without: the semaphore could not be had
// for another reason (logged); the mount goes on under the holder record.
Wait WaitForSemaphore(BootHold &hold, double deadline, SemState &last)
{
    bool blTamperLogged = false;
    for (;;) {
        int semId = -1;
        if (!KAVOBootSemGet(&semId)) {
            BOOT_LOG("%s(%d): KAVOBootSemGet fail\n");
            BOOT_LOG("%s(%d): Wait fail");
            return Wait::Without;
        }
        if (SemStateOf(semId, last)) {
            const bool blForeign = last.uid != 0 || last.cuid != 0;
            if ((blForeign || last.value > 1) && !blTamperLogged) {
                BOOT_LOG("%s(%d): boot semaphore tampered: set of uid %u made by uid %u, value %d", last.uid, last.cuid,
                         last.value);
                blTamperLogged = true;
            }
            if (blForeign && RemoveForeignSet(semId)) {
                BOOT_LOG("%s(%d): boot semaphore of uid %u removed, made again as root's", last.uid);
                continue;
            }
            if (last.value > 1) SetValueIfStill(semId, last.value, 1);
        }
        sembuf wait{0, -1, SEM_UNDO};
        const timespec slice{0, kBootLockSliceNs};
        if (semtimedop(semId, &wait, 1, &slice) == 0) {
            hold.semId = semId;
            ++hold.nLocks;
            return Wait::Held;
        }
        const int err = errno;
        if (err != EAGAIN && err != EINTR && err != EIDRM && err != EINVAL) {
            BOOT_LOG("%s(%d): semop fail semid %d errno %d\n", semId, err);
            BOOT_LOG("%s(%d): Wait fail");
            return Wait::Without;
        }
        if (Now() >= deadline) return Wait::TimedOut;
    }
}

// Counts the job after a successful wait. A count that cannot be written
// gives the lock back at once, as its peers do; the holder record still
// keeps root's other holders out.
void CountJob(BootHold &hold)
{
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

// Ends a wait that came to nothing: a locked-out lock whose value nobody on
// record holds is put back to 1 for the next job.
void GiveUpWaiting(const char *szDevice, const SemState &last, long livePid)
{
    BOOT_LOG(
        "%s(%d): boot lock not given within %d s (set of uid %u, value %d, holder on record %ld): "
        "%s not mounted",
        kBootLockWaitSeconds, last.uid, last.value, livePid, szDevice);
    if (livePid != 0 || last.value != 0) return;
    int semId = -1;
    if (!KAVOBootSemGet(&semId)) return;
    const HolderRecordLock lock;
    HolderRecord record;
    if (!lock.locked() || (ReadHolderRecord(record) && StateOf(record) == HolderState::Live)) return;
    SetValueIfStill(semId, 0, 1);
    BOOT_LOG("%s(%d): boot lock held by no recorded holder for %d s: set free again", kBootLockWaitSeconds);
}

// Takes the boot lock and the holder record for a mount of szDevice, waiting
// kBootLockWaitSeconds at most: true when this process may mount. A live
// holder on record after a successful wait means the lock was breached: the
// wait is given back and made again once that holder is gone.
bool AcquireBootLock(BootHold &hold, const char *szDevice)
{
    const double deadline = Now() + kBootLockWaitSeconds;
    SemState last;
    bool blBreachLogged = false;
    for (;;) {
        const Wait wait = WaitForSemaphore(hold, deadline, last);
        if (wait == Wait::TimedOut) {
            HolderRecord record;
            const bool blLive = ReadHolderRecord(record) && StateOf(record) == HolderState::Live;
            GiveUpWaiting(szDevice, last, blLive ? record.pid : 0);
            return false;
        }
        if (wait == Wait::Held) CountJob(hold);
        long livePid = 0;
        const Claim claim = ClaimHolderRecord(hold, &livePid);
        if (claim == Claim::Claimed) return true;
        if (claim == Claim::SetGone) {
            hold.nLocks = 0;  // the kernel dropped the wait with the set
            hold.semId = -1;
        } else if (livePid != 0 && hold.nLocks > 0 && !blBreachLogged) {
            BOOT_LOG("%s(%d): boot lock is held beyond its count: process %ld holds %s", livePid,
                     KAVO_BOOT_MOUNT_POINT);
            blBreachLogged = true;
        }
        KAVOBootLockRelease();
        if (claim == Claim::SetGone) continue;
        if (Now() >= deadline) {
            GiveUpWaiting(szDevice, last, livePid);
            return false;
        }
        usleep(kHolderPollUs);
    }
}

// Mounts szDev at the mount point as the given type, with the flags besides
// MS_SILENT: 0, or the error number.
int MountAs(const char *szDev, const char *szType, unsigned long ulFlags)
{
    if (mount(szDev, KAVO_BOOT_MOUNT_POINT, szType, MS_SILENT | ulFlags, nullptr) == 0) return 0;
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

    // The wait is given back to the set it was made on.
    int semId = hold.semId;
    if (semId < 0 && !KAVOBootSemGet(&semId)) {
        BOOT_LOG("%s(%d): KAVOBootSemGet fail\n");
        return 0;
    }
    sembuf giveBack{0, 1, SEM_UNDO};
    if (semop(semId, &giveBack, 1) != 0) {
        const int err = errno;
        BOOT_LOG("%s(%d): semop fail semid %d errno %d\n", semId, err);
        // A set removed meanwhile took this process's wait with it.
        if (err == EIDRM || err == EINVAL) hold.nLocks = 0;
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
    // count one too high (a job in progress), never too low. A holder whose
    // unmount failed keeps its record: the mount is still its.
    if (!hold.blMounted) RemoveOwnRecord(hold);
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
    if (op != KAVO_BOOT_OP_MOUNT && op != KAVO_BOOT_OP_MOUNT_RO) {
        // A mount point this process did not mount (another holder's, or
        // nothing) is left alone.
        if (hold.blMounted && (umount(KAVO_BOOT_MOUNT_POINT) == 0 || errno == EINVAL)) {
            hold.blMounted = false;
        }
        KAVOBootLockRelease();
        return 0;
    }

    const char *szDevice = szDev != nullptr ? szDev : KAVO_BOOT_PART2_DEV;
    // A lock not given in time, or a live holder on record, refuses the mount.
    if (!AcquireBootLock(hold, szDevice)) return -1;

    // The mount point is a directory of root's own: whatever another user
    // left there (a link to /etc, say, a FIFO, a directory of files) is moved
    // aside.
    if (VLIBCFileFixedDir(KAVO_BOOT_MOUNT_POINT, 0777) != 0) {
        BOOT_LOG("%s(%d): failed to mkdir.");
        KAVOBootLockRelease();
        return -1;
    }

    const unsigned long ulFlags = op == KAVO_BOOT_OP_MOUNT_RO ? MS_RDONLY : 0;
    int err = MountAs(szDevice, "ext2", ulFlags);
    if (err == EBUSY) {
        KAVOBootLockRelease();
        return -1;
    }
    if (err != 0) err = MountAs(szDevice, "vfat", ulFlags);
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
