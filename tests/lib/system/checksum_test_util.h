// Building manifests for the tests: entry lines with a chosen sample offset,
// so that growing or changing a file has a known effect.
#pragma once

#include <sys/stat.h>

#include <string>

#include "kavo/system.h"
#include "support/temp_dir.h"

inline long FileSize(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The entry line for name in dir with the sample taken at offset (moved back
// as the sampling does near the end of the file).
inline std::string EntryAt(const std::string &dir, const std::string &name, long offset)
{
    char tool[KAVO_CHECKSUM_LINE_MAX + 1];
    if (KAVOChecksumToolLineGet(dir.c_str(), name.c_str(), tool, sizeof(tool)) != 0) return "tool line failed\n";
    const std::string path = dir + "/" + name;
    long size = FileSize(path);
    long position = offset + size, sample = 0;
    if (KAVOChecksumFileSample(path.c_str(), &position, &sample, &size) != 0) return "sample failed\n";
    return std::string(tool) + " " + std::to_string(position + size) + " " + std::to_string(sample) + "\n";
}

// The writer's entry line for name in dir.
inline std::string Entry(const std::string &dir, const std::string &name)
{
    char line[KAVO_CHECKSUM_LINE_MAX + 2];
    if (KAVOChecksumEntryLineGet(dir.c_str(), name.c_str(), line, sizeof(line)) != 0) return "entry failed\n";
    return line;
}

inline void WriteManifest(const TempDir &dir, const std::string &text)
{
    writeFile(dir.path() + "/" + KAVO_CHECKSUM_FILE, text);
}
