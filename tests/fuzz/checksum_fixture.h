// The directory the checksum targets verify: a few files of each kind the
// manifest can name, made once per process in the scratch directory.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuzz_support.h"

namespace fuzz {

// "a" (a line of text), "empty", "sub/b" (3000 bytes), "link" (to "a") and "fifo".
inline const std::string &ChecksumDir()
{
    static const std::string dir = [] {
        const std::string made = ScratchSubdir("patch");
        ScratchSubdir("patch/sub");
        WriteFile(made + "/a", "kernel image\n");
        WriteFile(made + "/empty", "");
        std::string bytes;
        for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7 % 251);
        WriteFile(made + "/sub/b", bytes);
        ::symlink("a", (made + "/link").c_str());
        ::mkfifo((made + "/fifo").c_str(), 0600);
        return made;
    }();
    return dir;
}

}  // namespace fuzz
