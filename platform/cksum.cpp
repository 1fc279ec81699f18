// The appliance's checksum tool. "cksum -o 3 [FILE...]" prints, per file,
// "CRC SIZE NAME": the 32-bit CRC with the reflected polynomial 0xEDB88320,
// initial value and final mask 0xFFFFFFFF (zlib's crc32, which computes it
// here as fast as the appliance's tool), the size in bytes and the name as
// given; with no file it reads standard input and prints "CRC SIZE". Every
// other command line is handed to the machine's own cksum.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#ifndef STANDIN_ORIGINAL
#define STANDIN_ORIGINAL "/usr/bin/cksum.gnu"
#endif

namespace {

// CRC and size of everything readable from fd; false (errno set) on a read error.
bool Crc32(int fd, uint32_t &crc, unsigned long long &size)
{
    static unsigned char buf[1 << 18];
    uLong c = ::crc32(0L, Z_NULL, 0);
    size = 0;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        c = ::crc32_z(c, buf, static_cast<size_t>(n));
        size += static_cast<unsigned long long>(n);
    }
    crc = static_cast<uint32_t>(c);
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: cksum -o 3 [file ...]\n");
    return 1;
}

int Crc32Files(const std::vector<const char *> &files)
{
    uint32_t crc = 0;
    unsigned long long size = 0;
    if (files.empty()) {
        if (!Crc32(STDIN_FILENO, crc, size)) {
            std::fprintf(stderr, "cksum: stdin: %s\n", std::strerror(errno));
            return 1;
        }
        std::printf("%u %llu\n", crc, size);
        return 0;
    }
    int status = 0;
    for (const char *name : files) {
        const int fd = open(name, O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !Crc32(fd, crc, size)) {
            std::fprintf(stderr, "cksum: %s: %s\n", name, std::strerror(errno));
            if (fd >= 0) close(fd);
            status = 1;
            continue;
        }
        close(fd);
        std::printf("%u %llu %s\n", crc, size, name);
    }
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    // Only the option -o (with its value attached or following) is ours.
    std::string_view algorithm;
    int first = 1;
    if (argc > 1 && std::string_view(argv[1]).starts_with("-o")) {
        std::string_view opt(argv[1]);
        if (opt.size() > 2) {
            algorithm = opt.substr(2);
            first = 2;
        } else if (argc > 2) {
            algorithm = argv[2];
            first = 3;
        } else {
            return Usage();
        }
    }
    if (first == 1) {
        execv(STANDIN_ORIGINAL, argv);
        std::fprintf(stderr, "cksum: cannot run %s: %s\n", STANDIN_ORIGINAL, std::strerror(errno));
        return 127;
    }
    if (algorithm != "3") return Usage();
    std::vector<const char *> files;
    for (int i = first; i < argc; ++i) {
        if (i == first && std::string_view(argv[i]) == "--") continue;
        files.push_back(argv[i]);
    }
    const int status = Crc32Files(files);
    if (std::fflush(stdout) != 0) return 1;
    return status;
}
