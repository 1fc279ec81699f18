/*
 * TempDir creates a unique directory with mkdtemp and removes the whole tree in its destructor.
 * The free functions read, test and write files by host path, for TempDir and ChrootRun alike.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vlibc-test.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Tests may leave read-only directories behind; open them up first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Symlinked directories are skipped, so chmod does not reach outside the tree. Errors go
        // to ec, because the destructor must not throw.
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string &relative, const std::string &contents) const
{
    const std::string full = path_ + "/" + relative;
    fs::create_directories(fs::path(full).parent_path());
    writeFile(full, contents);
    return full;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // For a file that cannot be opened, nothing is copied and an empty string is returned.
    out << in.rdbuf();
    return out.str();
}

bool fileExists(const std::string &path)
{
    struct stat st;
    // lstat is used, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

void writeFile(const std::string &path, const std::string &contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // Checking after the write catches both a failed open and a failed write.
    if (!out) throw std::runtime_error("cannot write " + path);
}
