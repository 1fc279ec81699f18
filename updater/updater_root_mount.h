// The disks' system partition mounted at "/tmpRoot" for one scope.
#pragma once

// Mounts the system partition of the disks at "/tmpRoot" when made; unmounts
// "/tmpRoot" when it goes, on every path and also after a failed mount, so
// nothing is left mounted there (forced in network-install mode, else recursive).
class UPDTRootMount {
public:
    explicit UPDTRootMount(int blNetInstall);
    ~UPDTRootMount();
    UPDTRootMount(const UPDTRootMount &) = delete;
    UPDTRootMount &operator=(const UPDTRootMount &) = delete;

    // False when the mount failed (logged).
    bool mounted() const { return blMounted_; }

private:
    int blNetInstall_;
    bool blMounted_ = false;
};
