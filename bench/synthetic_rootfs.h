// A synthetic root file system image for the benchmarks: mostly text
// (listings, scripts), every fourth 64 KiB block random bytes, as the archive
// of a system holds.
#pragma once

#include <algorithm>
#include <fstream>
#include <random>
#include <string>

inline bool WriteSyntheticRootFs(const std::string &path, size_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    std::mt19937 rng(7);
    std::string block;
    size_t done = 0;
    for (int i = 0; done < bytes && out; ++i) {
        block.clear();
        if (i % 4 == 3) {
            block.resize(64 * 1024);
            for (auto &c : block) c = static_cast<char>(rng());
        } else {
            for (int line = 0; block.size() < 64 * 1024; ++line) {
                block += "usr/lib/module" + std::to_string(i) + "/file" + std::to_string(line) + ".so 0755 root root " +
                         std::to_string(rng() % 100000) + "\n";
            }
        }
        const size_t n = std::min(block.size(), bytes - done);
        out.write(block.data(), static_cast<std::streamsize>(n));
        done += n;
    }
    return static_cast<bool>(out);
}
