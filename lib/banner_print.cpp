#include <cstdio>
#include <cstring>

#include "vlibc/support.h"

namespace {

// The build date of the library; the banner shows its year.
constexpr const char kBuildDate[] = "Aug 19 2016";

// The banner's texts, stored as small integers: prefix characters less 1,
// suffix characters less 3.
constexpr unsigned char kPrefix[19] = {85,  75,  72,  65,  66, 31, 111, 107, 96, 115,
                                       101, 110, 113, 108, 31, 39, 98,  40,  31};
constexpr unsigned char kSuffix[36] = {29,  72,  94,  115, 108, 29,  80, 118, 112, 113, 98,  106,
                                       112, 29,  70,  107, 96,  43,  41, 29,  94,  105, 105, 29,
                                       111, 102, 100, 101, 113, 112, 29, 104, 98,  109, 113, 43};

}  // namespace

void VLIBCBannerPrint()
{
    // The year is the last space-separated word within the date's first 16 characters.
    char date[17] = {};
    std::strncpy(date, kBuildDate, sizeof(date) - 1);
    const char *lastSpace = std::strrchr(date, ' ');
    if (lastSpace == nullptr) return;

    for (unsigned char c : kPrefix) std::putchar(c + 1);
    std::fputs(lastSpace + 1, stdout);
    for (unsigned char c : kSuffix) std::putchar(c + 3);
    std::putchar('\n');
}
