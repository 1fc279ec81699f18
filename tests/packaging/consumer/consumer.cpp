// A program outside the tree that uses the installed platform library: prints
// the value of a key in a key-value file, as the appliance's programs read
// their configuration.
#include <cstdio>

#include "vlibc/keyvalue.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer FILE KEY\n");
        return 2;
    }
    char value[256];
    const int n = VLIBCFileGetKeyValue(argv[1], argv[2], value, sizeof(value), 0);
    if (n < 0) return 1;
    if (n == 0) {
        std::printf("%s: not found\n", argv[2]);
        return 3;
    }
    std::printf("%s=%s\n", argv[2], value);
    return 0;
}
