// A loop device over an image file, detached when released.
#pragma once

#include <sys/types.h>

#include <string>

#include "sandbox.h"
#include "vlibc/raii.h"

namespace sandbox::detail {

class LoopDevice {
public:
    // Attaches image to a free loop device. nodeDir receives the device node
    // this process opens (the machine's /dev may lack it).
    LoopDevice(const std::string &image, const std::string &nodeDir);
    LoopDevice(LoopDevice &&) = default;
    LoopDevice &operator=(LoopDevice &&) = default;

    dev_t device() const { return dev_; }
    int number() const { return number_; }
    const std::string &node() const { return node_; }
    // Closing the last descriptor detaches the device (autoclear); anything
    // still mounted from it keeps it until that mount goes.
    void release() { fd_.reset(); }

private:
    vlibc::UniqueFd fd_;
    dev_t dev_ = 0;
    int number_ = -1;
    std::string node_;
};

// Writes the image of a partition: an ext2 file system holding its files,
// or its raw bytes. staging is a scratch directory for the file tree.
void MakePartitionImage(const Partition &partition, const std::string &image, const std::string &staging);

}  // namespace sandbox::detail
