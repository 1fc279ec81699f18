/*
 * Attaches image files to loop devices and writes the ext2 or raw images of partitions. The
 * LoopDevice constructor asks /dev/loop-control for a free number, makes its own block node for it
 * in nodeDir, opens that node and configures it over the image with autoclear, and asks again when
 * another process wins the race for that device. MakePartitionImage writes raw bytes as they are,
 * or stages the files and runs mkfs.ext2. Images built by mkfs are cached per process under a key
 * made from everything mkfs is given. Each cached image is kept as its data extents, guarded by
 * one mutex, and later requests write those extents back instead of running mkfs.
 */
#include "loop_device.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sandbox_util.h"

namespace sandbox::detail {

using vlibc::UniqueFd;

namespace {

// Used only when sysfs yields no number: the minor is then taken to equal the loop number.
constexpr unsigned kLoopMajor = 7;

// The loop device's number as the kernel registered it ("7:12").
dev_t LoopDevNumber(int number)
{
    const std::string text = ReadOrEmpty("/sys/devices/virtual/block/loop" + std::to_string(number) + "/dev");
    unsigned major = 0, minor = 0;
    // Sysfs text such as "7:12" gives major 7, minor 12; unreadable text falls back, so loop12
    // becomes 7:12 all the same.
    if (std::sscanf(text.c_str(), "%u:%u", &major, &minor) == 2) return makedev(major, minor);
    return makedev(kLoopMajor, static_cast<unsigned>(number));
}

}  // namespace

LoopDevice::LoopDevice(const std::string &image, const std::string &nodeDir)
{
    UniqueFd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!control) ThrowErrno("cannot open /dev/loop-control");
    UniqueFd backing(open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (!backing) ThrowErrno("cannot open " + image);

    // Another process may take the free device between the query and the
    // configuration; then ask again.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int number = ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) ThrowErrno("no free loop device");
        const dev_t dev = LoopDevNumber(number);
        const std::string node = nodeDir + "/loop" + std::to_string(number);
        // A node left by an earlier run would make mknod fail with EEXIST.
        unlink(node.c_str());
        if (mknod(node.c_str(), S_IFBLK | 0600, dev) != 0) ThrowErrno("cannot create " + node);
        UniqueFd fd(open(node.c_str(), O_RDWR | O_CLOEXEC));
        if (!fd) {
            unlink(node.c_str());
            // The device vanished between the query and the open; the next query may return
            // another number.
            if (errno == ENXIO || errno == ENODEV) continue;
            ThrowErrno("cannot open " + node);
        }
        loop_config config{};
        config.fd = static_cast<unsigned>(backing.get());
        // With autoclear, closing the last descriptor detaches the device, which release() relies
        // on.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        std::strncpy(reinterpret_cast<char *>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
        if (ioctl(fd.get(), LOOP_CONFIGURE, &config) != 0) {
            const int err = errno;
            unlink(node.c_str());
            // EBUSY means another process configured the device first; the node is removed and a
            // new number is requested, for up to 64 attempts.
            if (err == EBUSY) continue;
            ThrowErrno("cannot attach " + image + " to " + node, err);
        }
        fd_ = std::move(fd);
        dev_ = dev;
        number_ = number;
        node_ = node;
        return;
    }
    throw std::runtime_error("no loop device could be attached to " + image);
}

namespace {

// Images made by mkfs, kept per process as their data extents: most cases
// describe the same few partitions, and copying a few hundred KiB of data is
// much cheaper than running mkfs again.
struct CachedImage {
    off_t size = 0;
    std::vector<std::pair<off_t, std::string>> extents;
};
constexpr std::size_t kCacheEntries = 32;
constexpr std::size_t kCacheableBytes = 4 << 20;
std::mutex gCacheMutex;
std::map<std::string, CachedImage> gCache;

// Everything mkfs makes the image from.
std::string ImageKey(const Partition &partition)
{
    // Fields are separated by NULs and each content is preceded by its length, so one file's
    // contents cannot run into the next path and make two different trees share a key.
    std::string key = std::to_string(partition.sizeKiB) + '\0';
    for (const auto &[path, file] : partition.files) {
        key += path + '\0' + std::to_string(static_cast<int>(file.kind)) + ' ' + std::to_string(file.mode) + ' ' +
               std::to_string(file.contents.size()) + '\0' + file.contents;
    }
    return key;
}

std::optional<CachedImage> ReadExtents(int fd)
{
    CachedImage image;
    // The end offset lets WriteExtents recreate a trailing hole with ftruncate.
    image.size = lseek(fd, 0, SEEK_END);
    std::size_t total = 0;
    off_t at = 0;
    for (;;) {
        // The loop walks data runs with SEEK_DATA/SEEK_HOLE: data at 0–4096 and 1 MiB–1 MiB+8 KiB
        // gives two extents, and holes cost nothing in the cache.
        const off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0) break;  // no data after at
        const off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0) return std::nullopt;
        total += static_cast<std::size_t>(hole - data);
        // Images holding more than 4 MiB of data are not cached.
        if (total > kCacheableBytes) return std::nullopt;
        std::string bytes(static_cast<std::size_t>(hole - data), '\0');
        if (pread(fd, bytes.data(), bytes.size(), data) != static_cast<ssize_t>(bytes.size())) return std::nullopt;
        image.extents.emplace_back(data, std::move(bytes));
        at = hole;
    }
    return image;
}

void WriteExtents(int fd, const CachedImage &image, const std::string &path)
{
    for (const auto &[offset, bytes] : image.extents) {
        if (pwrite(fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size()))
            ThrowErrno("cannot write " + path);
    }
    // The target was opened with O_TRUNC, so unwritten ranges read as zeros once the file is
    // sized.
    if (ftruncate(fd, image.size) != 0) ThrowErrno("cannot size " + path);
}

}  // namespace

void MakePartitionImage(const Partition &partition, const std::string &image, const std::string &staging)
{
    const off_t size = static_cast<off_t>(partition.sizeKiB) * 1024;
    UniqueFd fd(open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) ThrowErrno("cannot create " + image);
    if (partition.raw) {
        const std::string &raw = *partition.raw;
        if (::write(fd.get(), raw.data(), raw.size()) != static_cast<ssize_t>(raw.size()))
            ThrowErrno("cannot write " + image);
        const off_t rawSize = static_cast<off_t>(raw.size());
        // Raw bytes shorter than the partition are padded: 1 KiB raw with sizeKiB 4 gives 4096
        // bytes; longer raw bytes keep their own length.
        if (ftruncate(fd.get(), size > rawSize ? size : rawSize) != 0) ThrowErrno("cannot size " + image);
        return;
    }

    const std::string key = ImageKey(partition);
    {
        std::lock_guard<std::mutex> lock(gCacheMutex);
        const auto cached = gCache.find(key);
        if (cached != gCache.end()) {
            // The extents are written while the lock is held, so no other thread can erase the
            // entry during the write.
            WriteExtents(fd.get(), cached->second, image);
            return;
        }
    }

    if (ftruncate(fd.get(), size) != 0) ThrowErrno("cannot size " + image);
    MakeDirs(staging);
    WriteTree(staging, partition.files);
    const char *mkfs = access("/usr/sbin/mkfs.ext2", X_OK) == 0 ? "/usr/sbin/mkfs.ext2" : "/sbin/mkfs.ext2";
    std::string output;
    const int status = RunHost({mkfs, "-q", "-F", "-m", "0", "-E", "nodiscard", "-d", staging, image}, &output);
    if (status != 0)
        throw std::runtime_error("mkfs.ext2 of " + image + " failed (" + std::to_string(status) + "): " + output);

    // A key this large would hold more than the cacheable amount of file contents.
    if (key.size() > kCacheableBytes) return;
    std::optional<CachedImage> made = ReadExtents(fd.get());
    if (!made) return;
    std::lock_guard<std::mutex> lock(gCacheMutex);
    // When the cache is full, the entry with the smallest key in map order is evicted, not the
    // oldest one.
    if (gCache.size() >= kCacheEntries) gCache.erase(gCache.begin());
    gCache.emplace(key, std::move(*made));
}

}  // namespace sandbox::detail
