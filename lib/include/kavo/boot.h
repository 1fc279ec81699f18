// The boot device: its two partitions, their lock and mount.
#pragma once

// Partition 1 holds the boot loader and the factory kernel (the factory
// partition), partition 2 the updatable kernel and ramdisk (the boot partition).
inline constexpr const char *KAVO_BOOT_PART1_DEV = "/dev/kavoboot1";
inline constexpr const char *KAVO_BOOT_PART2_DEV = "/dev/kavoboot2";
// The single place where either partition is mounted.
inline constexpr const char *KAVO_BOOT_MOUNT_POINT = "/tmp/bootmnt";

// System-wide boot-device lock: a set of one System V semaphore, 1 when free.
inline constexpr int KAVO_BOOT_SEM_KEY = 154359816;  // 0x9335808
// Kernel count of boot-device jobs in progress: "1" increments, "0" decrements.
inline constexpr const char *KAVO_INSTALL_FLAG_PATH = "/proc/sys/kernel/kavo_install_flag";
// Who holds the mount at KAVO_BOOT_MOUNT_POINT, written by the holder once
// mounted and removed by its unmount: "PID START COUNTED" (process id, its
// start time in clock ticks since boot, 1 when it incremented the install
// count). A record whose process is gone names a holder that ended without
// unmounting; the next holder under the lock takes its mount and count back.
inline constexpr const char *KAVO_BOOT_HOLDER_PATH = "/run/kavoboot.holder";
// First line: the hardware model, possibly with a "-j" suffix.
inline constexpr const char *KAVO_HW_VERSION_PATH = "/proc/sys/kernel/kavo_hw_version";
// Character device of the platform's control driver.
inline constexpr const char *KAVO_BIOS_DEV_PATH = "/dev/kavobios";

// Operation codes of KAVOBootPartMount.
inline constexpr int KAVO_BOOT_OP_MOUNT = 1;
inline constexpr int KAVO_BOOT_OP_UMOUNT = 0;
// As KAVO_BOOT_OP_MOUNT, the partition mounted read-only.
inline constexpr int KAVO_BOOT_OP_MOUNT_RO = 2;

// True when the platform has the boot device's partitions (always on this platform).
bool KAVOBootPartitionsSupported();

// Gets (creating it with the value 1 when missing) the boot semaphore.
// 1 with the identifier in *pSemId, 0 otherwise (also for a null pointer).
int KAVOBootSemGet(int *pSemId);
// Gives this process's hold on the boot lock back. 1 on success (also when
// this process holds nothing: then the semaphore is left alone), 0 on failure.
int KAVOBootSemSignal();
// Ends this process's boot-device job: decrements the install count if this
// process incremented it and gives the lock back if this process holds it.
// 1 on success, 0 when the count could not be decremented.
int KAVOBootLockRelease();

// op KAVO_BOOT_OP_MOUNT (KAVO_BOOT_OP_MOUNT_RO: read-only): takes the boot lock, counts the job and mounts szDev
// (null: "/dev/kavoboot2") at "/tmp/bootmnt", which must be a directory of
// root's own (VLIBCFileFixedDir: what another user put there is moved
// aside). The lock is waited for ten minutes at most, and taken only when no
// live holder is on record in KAVO_BOOT_HOLDER_PATH. 0 with the lock held, -1
// after giving back what it took (also when the wait ended without the lock).
// Any other op: unmounts what this process mounted
// there and releases the lock; always 0.
int KAVOBootPartMount(const char *szDev, int op);
int KAVOBootPart1Mount();
int KAVOBootPart1Umount();
int KAVOBootPart2Mount();
int KAVOBootPart2Umount();

// Hardware model string: the first line of "/proc/sys/kernel/kavo_hw_version"
// cut at its first "-j". 0 with the text in the buffer; -1 when the buffer is
// missing, the file cannot be opened or holds no line.
int KAVOHWVersionGet(char *szBuf, int cbBuf);

// Descriptor of "/dev/kavobios" opened for reading and writing, or -1.
int KAVOBiosOpen();

namespace kavo {

// One boot-device partition mounted at "/tmp/bootmnt" under the boot lock for
// a scope: made, it mounts (KAVOBootPartMount); gone, it unmounts and releases
// the lock, on every path. After a failed mount the unmount changes nothing:
// the lock unit gives back only what this process holds. Work that needs the
// partition unmounted for a while calls unmount() and mount() again.
class BootPartMount {
public:
    // szDev: KAVO_BOOT_PART1_DEV (the factory partition) or KAVO_BOOT_PART2_DEV;
    // with blReadOnly the partition is mounted read-only.
    explicit BootPartMount(const char *szDev, bool blReadOnly = false) : szDev_(szDev), blReadOnly_(blReadOnly)
    {
        mount();
    }
    ~BootPartMount() { unmount(); }
    BootPartMount(const BootPartMount &) = delete;
    BootPartMount &operator=(const BootPartMount &) = delete;

    // True while the partition is mounted by this owner.
    bool mounted() const { return blMounted_; }

    // Mounts the partition (again, after unmount()); true when it is mounted.
    bool mount()
    {
        unmount();
        blPending_ = true;
        blMounted_ = KAVOBootPartMount(szDev_, blReadOnly_ ? KAVO_BOOT_OP_MOUNT_RO : KAVO_BOOT_OP_MOUNT) == 0;
        return blMounted_;
    }

    // Unmounts now; later calls, and the destructor, do nothing more.
    void unmount()
    {
        if (!blPending_) return;
        blPending_ = false;
        blMounted_ = false;
        KAVOBootPartMount(szDev_, KAVO_BOOT_OP_UMOUNT);
    }

private:
    const char *szDev_;
    bool blReadOnly_;
    bool blPending_ = false;  // a mount was tried and not yet undone
    bool blMounted_ = false;
};

}  // namespace kavo
