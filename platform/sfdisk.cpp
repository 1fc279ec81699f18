// The appliance's partition tool, for the one question the updater asks it:
//     sfdisk -l -uS -N<n> /dev/<disk>
// prints the line of partition n from the partition table the sandbox
// describes for the disk, and nothing else. The table is a text file,
// /var/lib/appliance-sandbox/partitions/<disk>, with one line per partition
// exactly as the tool prints it, beginning with the partition's device:
//     /dev/sda1   2048  4982527  4980480  fd  Linux raid autodetect
// A disk without a table cannot be opened (exit 1); a partition without a
// line is not found (exit 1); any other command line is a usage error (exit 2).
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr const char *kTableDir = "/var/lib/appliance-sandbox/partitions/";

int Usage()
{
    std::fprintf(stderr, "usage: sfdisk -l -uS -N<partition> /dev/<disk>\n");
    return 2;
}

bool IsNumber(std::string_view text)
{
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The first word of a table line.
std::string_view FirstWord(std::string_view line)
{
    const size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    line.remove_prefix(begin);
    return line.substr(0, line.find_first_of(" \t"));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 5 || std::string_view(argv[1]) != "-l" || std::string_view(argv[2]) != "-uS") return Usage();
    const std::string_view option(argv[3]);
    const std::string_view device(argv[4]);
    if (!option.starts_with("-N") || !IsNumber(option.substr(2)) || !device.starts_with("/dev/") ||
        device.size() == std::string_view("/dev/").size() || device.substr(5).find('/') != std::string_view::npos) {
        return Usage();
    }
    const std::string disk(device.substr(5));
    const std::string number(option.substr(2));

    std::ifstream table(kTableDir + disk);
    if (!table) {
        std::fprintf(stderr, "sfdisk: cannot open %s: No such file or directory\n", argv[4]);
        return 1;
    }
    // Disks whose name ends in a digit separate the partition number with "p".
    const bool blDigitLast = disk.back() >= '0' && disk.back() <= '9';
    const std::string partition = std::string(device) + (blDigitLast ? "p" : "") + number;
    for (std::string line; std::getline(table, line);) {
        if (FirstWord(line) != partition) continue;
        std::printf("%s\n", line.c_str());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "sfdisk: %s: no such partition\n", partition.c_str());
    return 1;
}
