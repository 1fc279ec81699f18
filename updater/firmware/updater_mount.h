// Files on the boot partition, and the disks' system partition mounted at
// "/tmpRoot" for work outside the running root.
#pragma once

// Where a data disk's system partition is mounted for work outside the running root.
inline constexpr const char *UPDT_ROOT_MOUNT_POINT = "/tmpRoot";

// Removes a file (name relative to the boot partition's root) from the boot
// partition. -1 when the partition cannot be mounted; 0 when the file is
// absent or was removed; the removal command's raw wait status when it failed.
int UPDTRemoveBootFile(const char *szName);
// UPDTRemoveBootFile for several files in order under one mount: each is
// tried; the result is -1 when the partition cannot be mounted, otherwise
// that of the first file not removed (0 when none).
int UPDTRemoveBootFiles(const char *const *rgszNames, int nNames);
// Mounts a system partition at "/tmpRoot". 0 when mounted or already mounted
// there; otherwise the failing command's exit status (positive). With
// blReadOnly it is mounted read-only, and a missing mount point is not made.
int UPDTMountRoot(const char *szDevPath, bool blReadOnly = false);
// Unmounts a path (forced in network-install mode, else recursively); the
// exit status of the unmount command. The mode is the run settings'.
int UPDTUmount(const char *szPath);
// UPDTUmount for a run in network-install mode (blNetInstall) or not.
int UPDTUmountAs(const char *szPath, int blNetInstall);

// Mounts the system partition of the disks at "/tmpRoot" when made; unmounts
// "/tmpRoot" when it goes, on every path and also after a failed mount, so
// nothing is left mounted there (forced in network-install mode, else recursive).
class UPDTRootMount {
public:
    // With blReadOnly the partition is mounted read-only.
    explicit UPDTRootMount(int blNetInstall, bool blReadOnly = false);
    ~UPDTRootMount();
    UPDTRootMount(const UPDTRootMount &) = delete;
    UPDTRootMount &operator=(const UPDTRootMount &) = delete;

    // False when the mount failed (logged).
    bool mounted() const { return blMounted_; }

private:
    int blNetInstall_;
    bool blMounted_ = false;
};
