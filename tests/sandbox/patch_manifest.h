// The patch builder's manifest over every regular file of a patch directory
// in a sandbox, written inside with the library's writer.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kavo/system.h"
#include "sandbox.h"

namespace sandbox {

// 0 when the manifest "checksum.kavo" of dir is written, 1 otherwise.
inline int WritePatchManifest(Sandbox &box, const std::string &dir)
{
    return box.runFunction([&] {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir.c_str())) {
            while (const dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                struct stat st;
                if (name != KAVO_CHECKSUM_FILE && lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                    names.push_back(name);
                }
            }
            closedir(d);
        }
        std::vector<const char *> raw;
        for (const auto &n : names) raw.push_back(n.c_str());
        return KAVOChecksumManifestWrite(dir.c_str(), raw.data(), static_cast<int>(raw.size()), 0, nullptr) == 0 ? 0
                                                                                                                 : 1;
    });
}

}  // namespace sandbox
