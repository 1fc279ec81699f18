// Stand-in for the appliance's /bin/get_key_value: prints the value of a key
// of a key-value file, read the way the platform library reads it.
//
//     get_key_value FILE KEY
//
// Exit status 0 with the value and a newline on standard output; 1 when the
// file has no value for the key or cannot be read; 2 for a wrong command line.
#include <cstdio>
#include <vector>

#include "vlibc/error.h"
#include "vlibc/keyvalue.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: get_key_value FILE KEY\n", stderr);
        return 2;
    }
    const int cbValue = VLIBCFileGetKeyValue(argv[1], argv[2], nullptr, 0, 0);
    if (cbValue <= 0) {
        if (cbValue < 0) std::fprintf(stderr, "get_key_value: cannot read %s [0x%04X]\n", argv[1], VLIBCErrGet());
        return 1;
    }
    std::vector<char> value(static_cast<size_t>(cbValue));
    if (VLIBCFileGetKeyValue(argv[1], argv[2], value.data(), cbValue, 0) != cbValue) return 1;
    std::printf("%s\n", value.data());
    return 0;
}
