#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>

#include "internal/checksum/checksum_manifest.h"
#include "vlibc/error.h"
#include "vlibc/raii.h"

namespace vlibc::internal {

int ChecksumWordsInProcess(const char *szPath, std::string &words)
{
    // Not through a link put there since the caller looked, and never blocking
    // on a FIFO: only a regular file is read.
    vlibc::UniqueFd fd(::open(szPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return ERR_OPEN;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ERR_READ;

    constexpr size_t kChunk = size_t{256} * 1024;
    const std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunk]);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    unsigned long long size = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.get(), kChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ERR_READ;
        if (n == 0) break;
        crc = ::crc32_z(crc, buf.get(), static_cast<size_t>(n));
        size += static_cast<unsigned long long>(n);
    }
    words = std::to_string(static_cast<unsigned long>(crc & 0xFFFFFFFFUL)) + " " + std::to_string(size);
    return 0;
}

}  // namespace vlibc::internal
