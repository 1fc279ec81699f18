// Small helpers for tests that work on real files.
#pragma once

#include <string>

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // Writes a file below the directory (parents created) and returns its path.
    std::string write(const std::string &relative, const std::string &contents) const;

private:
    std::string path_;
};

std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
void writeFile(const std::string &path, const std::string &contents);
