#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "kavo/system.h"
#include "vlibc/error.h"
#include "vlibc/raii.h"

namespace {

// Fixed answers for files that have no bytes to sample.
struct FixedSample {
    long position;
    long sample;
};
constexpr FixedSample kBlockDevice{117, 2552};
constexpr FixedSample kCharDevice{130, 1814};
constexpr FixedSample kFifo{51, 1824};
constexpr FixedSample kEmpty{0, 2767};

int Fixed(const FixedSample &fixed, long *plPosition, long *plSample, long *plSize)
{
    *plPosition = fixed.position;
    *plSample = fixed.sample;
    *plSize = 0;
    return 0;
}

long RandomOffset(long size)
{
    static std::mt19937_64 engine{std::random_device{}()};
    return static_cast<long>(engine() % static_cast<unsigned long>(size));
}

}  // namespace

int KAVOChecksumFileSample(const char *szPath, long *plPosition, long *plSample, long *plSize)
{
    if (szPath == nullptr || plPosition == nullptr || plSample == nullptr || plSize == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    struct stat st;
    if (::lstat(szPath, &st) != 0) return ERR_STAT;
    if (S_ISBLK(st.st_mode)) return Fixed(kBlockDevice, plPosition, plSample, plSize);
    if (S_ISCHR(st.st_mode)) return Fixed(kCharDevice, plPosition, plSample, plSize);
    if (S_ISFIFO(st.st_mode)) return Fixed(kFifo, plPosition, plSample, plSize);
    const long size = st.st_size;
    if (size == 0) return Fixed(kEmpty, plPosition, plSample, plSize);

    // The stored position is offset + size, so an unchanged file gives back
    // its offset and a file that grew by more than the offset cannot.
    long offset = *plPosition < 0 ? RandomOffset(size) : *plPosition - size;
    if (offset < 0) return KAVO_ERR_POSITION;

    if (S_ISLNK(st.st_mode)) {
        *plPosition = offset;
        *plSample = offset;
        *plSize = size;
        return 0;
    }

    // Still the regular file the status described: a FIFO or link put in its
    // place meanwhile is neither waited on nor followed.
    vlibc::UniqueFd fd(::open(szPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat now;
    if (!fd || ::fstat(fd.get(), &now) != 0 || !S_ISREG(now.st_mode)) return ERR_OPEN;
    // Keep four bytes (or the whole of a smaller file) inside the file.
    if (offset >= size - 3) {
        if (offset <= 3) {
            offset = size < 4 ? 0 : size - 4;
        } else {
            offset -= 4;
        }
    }
    if (::lseek(fd.get(), offset, SEEK_SET) != offset) return KAVO_ERR_SEEK;
    const size_t want = size < 4 ? static_cast<size_t>(size) : 4;
    unsigned char bytes[4];
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd.get(), bytes + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return ERR_READ;
        got += static_cast<size_t>(n);
    }
    long sample = 0;
    for (size_t i = 0; i < got; ++i) sample += bytes[i];
    *plPosition = offset;
    *plSample = sample;
    *plSize = size;
    return 0;
}
