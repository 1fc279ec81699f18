// The Debian packages: built with cpack from this build, their control data
// and contents, and installed with dpkg into the simulated appliance, where
// the programs run and a program builds against the development package.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"
#include "support/spawn_to_file.h"
#include "support/temp_dir.h"

namespace {

// Status holds the exit code of a host program, 128 + signal number if a signal ended it, or -1 if
// it never started.
struct HostRun {
    int status = -1;
    std::string out;
};

// Runs a program on the host with its standard output and error in a file.
HostRun RunHost(const std::vector<std::string> &argv, const std::string &scratch)
{
    // Every call reuses run.out in the scratch directory, so each run overwrites the previous
    // output.
    const std::string outPath = scratch + "/run.out";
    HostRun run;
    if (const pid_t pid = SpawnToFile(argv, outPath); pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A program ended by a signal reports 128 plus the signal number, as a shell does; SIGKILL
        // (9), for example, gives 137.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The output file is read even when spawning failed, so out may hold an earlier run's text.
    run.out = readFile(outPath);
    return run;
}

// The lines go into a set so that tests can look up one exact line whatever its position;
// duplicate lines collapse into one.
std::set<std::string> Lines(const std::string &text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

// Paths in a package, from "dpkg-deb --contents" (directories left out).
std::set<std::string> Contents(const std::string &listing)
{
    std::set<std::string> paths;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        // The first character of each listing line is the entry type, and 'd' marks a directory.
        if (line.empty() || line[0] == 'd') continue;
        const size_t dot = line.find(" ./");
        if (dot == std::string::npos) continue;
        // Keeping the text from the '/' of " ./" gives absolute paths, so "... ./usr/bin/x"
        // becomes "/usr/bin/x".
        std::string path = line.substr(dot + 2);
        // For a symlink, " -> target" is cut off, so only the link's own path is kept.
        if (const size_t arrow = path.find(" -> "); arrow != std::string::npos) path.resize(arrow);
        paths.insert(path);
    }
    return paths;
}

std::set<std::string> PublicHeaders()
{
    std::set<std::string> headers;
    const std::filesystem::path include = std::filesystem::path(SOURCE_DIR) / "lib/include";
    for (const auto &entry : std::filesystem::recursive_directory_iterator(include)) {
        if (entry.path().extension() == ".h") {
            headers.insert("/usr/include/" + std::filesystem::relative(entry.path(), include).string());
        }
    }
    return headers;
}

class Packages : public ::testing::Test {
protected:
    // cpack runs once for the whole suite, and every test reads built_ and debs_. If cpack fails,
    // debs_ may be partial, which is why tests that depend on it first assert that built_.status
    // is 0.
    static void SetUpTestSuite()
    {
        scratch_ = new TempDir;
        built_ = RunHost({"cpack", "-G", "DEB", "--config", std::string(BUILD_DIR) + "/CPackConfig.cmake", "-B",
                          scratch_->path()},
                         scratch_->path());
        // The .deb files are indexed by file name, which has the form package_version_arch.deb.
        for (const auto &entry : std::filesystem::directory_iterator(scratch_->path())) {
            if (entry.path().extension() == ".deb") debs_[entry.path().filename().string()] = entry.path().string();
        }
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
        debs_.clear();
    }

    // The .deb of a package, by its name.
    static std::string deb(const std::string &package)
    {
        for (const auto &[file, path] : debs_) {
            if (file.rfind(package + "_", 0) == 0) return path;
        }
        return "";
    }
    static HostRun dpkgDeb(const std::string &option, const std::string &package)
    {
        return RunHost({"dpkg-deb", option, deb(package)}, scratch_->path());
    }

    // The scratch directory lives on the heap so that it lasts across all tests of the suite, and
    // TearDownTestSuite deletes it.
    static TempDir *scratch_;
    static HostRun built_;
    static std::map<std::string, std::string> debs_;
};

TempDir *Packages::scratch_ = nullptr;
HostRun Packages::built_;
std::map<std::string, std::string> Packages::debs_;

TEST_F(Packages, CpackBuildsOnePackagePerComponent)
{
    ASSERT_EQ(built_.status, 0) << built_.out;
    std::set<std::string> names;
    // The package name is the file name up to its first '_'.
    for (const auto &[file, path] : debs_) names.insert(file.substr(0, file.find('_')));
    EXPECT_EQ(names, (std::set<std::string>{"updater", "libvlibc1", "libvlibc-dev", "kavo-manifest"}));
}

TEST_F(Packages, ControlDataNamesVersionSectionAndDependencies)
{
    struct Case {
        const char *package;
        const char *section;
        const char *summary;
        // The dependencies are matched as substrings, so "libicu" is satisfied by any dependency
        // whose name contains it.
        std::vector<std::string> depends;  // each must appear in Depends
    } cases[] = {
        {"updater", "admin", "System-update tool of the HXR storage appliance", {"libicu", "zlib1g", "libstdc++6"}},
        {"libvlibc1",
         "libs",
         "Platform library of the HXR appliance (runtime)",
         {"libjson-c5", "libicu", "zlib1g", "libssl3"}},
        {"libvlibc-dev",
         "libdevel",
         "Platform library of the HXR appliance (development files)",
         {"libvlibc1 (= 1.0.0)", "libjson-c-dev", "libicu-dev", "zlib1g-dev", "libssl-dev"}},
        {"kavo-manifest", "devel", "Checksum manifest tool for HXR update patches", {"zlib1g", "libssl3"}},
    };
    for (const Case &c : cases) {
        ASSERT_FALSE(deb(c.package).empty()) << c.package;
        const HostRun info = dpkgDeb("--info", c.package);
        ASSERT_EQ(info.status, 0) << info.out;
        const std::set<std::string> lines = Lines(info.out);
        EXPECT_TRUE(lines.count(std::string(" Package: ") + c.package)) << info.out;
        EXPECT_TRUE(lines.count(" Version: 1.0.0")) << info.out;
        EXPECT_TRUE(lines.count(std::string(" Section: ") + c.section)) << info.out;
        EXPECT_TRUE(lines.count(" Architecture: amd64")) << info.out;
        EXPECT_TRUE(lines.count(std::string(" Description: ") + c.summary)) << info.out;
        // A ';' anywhere in the control output means a CMake list was joined into a field.
        EXPECT_EQ(info.out.find(';'), std::string::npos) << "a description made of a CMake list\n" << info.out;
        const size_t depends = info.out.find(" Depends: ");
        ASSERT_NE(depends, std::string::npos) << info.out;
        // The Depends line runs from " Depends: " to its line feed.
        const std::string line = info.out.substr(depends, info.out.find('\n', depends) - depends);
        for (const auto &dependency : c.depends)
            EXPECT_NE(line.find(dependency), std::string::npos) << c.package << line;
        // Only the development package may name libvlibc, because the programs carry the library
        // statically.
        if (std::string(c.package) != "libvlibc-dev") {
            EXPECT_EQ(line.find("libvlibc"), std::string::npos) << "the programs link the library statically";
        }
    }
    // The runtime library tells dpkg its SONAME and has ld.so's cache
    // refreshed by dpkg's trigger; no package has maintainer scripts.
    const HostRun runtime = dpkgDeb("--info", "libvlibc1");
    EXPECT_NE(runtime.out.find(" shlibs "), std::string::npos) << runtime.out;
    // Naming the "triggers" control file makes dpkg-deb print that file alone.
    const HostRun triggers = RunHost({"dpkg-deb", "--info", deb("libvlibc1"), "triggers"}, scratch_->path());
    EXPECT_EQ(triggers.out, "activate-noawait ldconfig\n");
    for (const Case &c : cases) {
        const HostRun info = dpkgDeb("--info", c.package);
        // Any maintainer script would show up by name in the --info listing, so none of these four
        // words may appear in it.
        for (const char *script : {"preinst", "postinst", "prerm", "postrm"})
            EXPECT_EQ(info.out.find(script), std::string::npos) << c.package << " has a " << script << "\n" << info.out;
    }
}

TEST_F(Packages, ContentsAreExactlyTheComponentsFiles)
{
    // The development package holds every public header plus the shared and static libraries and
    // the pkg-config and CMake files under LIBDIR.
    std::set<std::string> dev = PublicHeaders();
    const std::string lib = std::string("/usr/") + LIBDIR;
    dev.insert({lib + "/libvlibc.so", lib + "/libvlibc.a", lib + "/pkgconfig/vlibc.pc",
                lib + "/cmake/VLIBC/VLIBCConfig.cmake", lib + "/cmake/VLIBC/VLIBCConfigVersion.cmake",
                lib + "/cmake/VLIBC/VLIBCTargets.cmake", lib + "/cmake/VLIBC/" + TARGETS_CONFIG_FILE});
    std::map<std::string, std::set<std::string>> expected = {
        {"updater",
         {"/usr/sbin/updater", "/usr/bin/updater-watch", "/usr/share/man/man8/updater.8.gz",
          "/usr/share/man/man1/updater-watch.1.gz", "/usr/sbin/updater-check",
          "/usr/share/man/man8/updater-check.8.gz"}},
        {"libvlibc1", {lib + "/libvlibc.so.1", lib + "/libvlibc.so.1.0.0"}},
        {"libvlibc-dev", dev},
        {"kavo-manifest", {"/usr/bin/kavo-manifest", "/usr/share/man/man1/kavo-manifest.1.gz"}},
    };
    for (auto &[package, files] : expected) {
        files.insert({"/usr/share/doc/" + package + "/copyright", "/usr/share/doc/" + package + "/changelog.gz"});
        const HostRun contents = dpkgDeb("--contents", package);
        ASSERT_EQ(contents.status, 0) << contents.out;
        EXPECT_EQ(Contents(contents.out), files) << package << "\n" << contents.out;
    }
}

// Debian's package checker finds no error and no warning on the four
// packages. It takes about a minute, and runs where it is installed
// (scripts/install-deps installs it).
TEST_F(Packages, LintianFindsNoErrorOrWarning)
{
    ASSERT_EQ(built_.status, 0) << built_.out;
    const std::string lintian = "/usr/bin/lintian";
    // The test is skipped, not failed, when lintian is absent.
    if (access(lintian.c_str(), X_OK) != 0) GTEST_SKIP() << "lintian is not installed (scripts/install-deps)";
    // Its unpacked packages go to the scratch directory.
    std::vector<std::string> argv = {"/usr/bin/env", "TMPDIR=" + scratch_->path(), lintian, "--fail-on",
                                     "error,warning"};
    // Exactly four packages are expected here, the same names that
    // CpackBuildsOnePackagePerComponent checks.
    ASSERT_EQ(debs_.size(), 4U);
    for (const auto &[file, path] : debs_) argv.push_back(path);
    const HostRun checked = RunHost(argv, scratch_->path());
    EXPECT_EQ(checked.status, 0) << checked.out;
}

// Installed with dpkg into a scratch root (the simulated appliance's fresh
// upper layer): the programs run, and a program builds against the
// development package through pkg-config and runs on the runtime package.
TEST_F(Packages, InstallIntoAScratchRootAndRun)
{
    ASSERT_EQ(built_.status, 0) << built_.out;
    sandbox::Sandbox box(sandbox::SampleAppliance());
    std::vector<std::string> install = {"/usr/bin/dpkg", "-i"};
    for (const char *package : {"libvlibc1", "libvlibc-dev", "updater", "kavo-manifest"}) {
        // The packages and the consumer sources are copied into the box's /tmp, and the commands
        // run inside the box read them from there.
        const std::string inside = std::string("/tmp/") + package + ".deb";
        box.writeFile(inside, readFile(deb(package)));
        install.push_back(inside);
    }
    const std::string consumerDir = std::string(SOURCE_DIR) + "/tests/packaging/consumer/";
    box.writeFile("/tmp/consumer/consumer.cpp", readFile(consumerDir + "consumer.cpp"));
    box.writeFile("/tmp/consumer/CMakeLists.txt", readFile(consumerDir + "CMakeLists.txt"));
    // All four packages go to a single dpkg -i, so each one's dependencies on the others are met
    // within that one install.
    const sandbox::RunResult installed = box.runCommand(install);
    ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;

    const sandbox::RunResult help = box.runCommand({"/usr/sbin/updater", "-h"});
    EXPECT_EQ(help.exitStatus, 0) << help.err;
    EXPECT_NE(help.out.find("updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"), std::string::npos)
        << help.out;
    const sandbox::RunResult manifest = box.runCommand({"/usr/bin/kavo-manifest", "--help"});
    EXPECT_EQ(manifest.exitStatus, 0) << manifest.err;
    EXPECT_NE(manifest.out.find("usage: kavo-manifest write DIR"), std::string::npos) << manifest.out;
    const sandbox::RunResult watch = box.runCommand({"/usr/bin/updater-watch", "--help"});
    EXPECT_EQ(watch.exitStatus, 0) << watch.err;
    const sandbox::RunResult check = box.runCommand({"/usr/sbin/updater-check", "--help"});
    EXPECT_EQ(check.exitStatus, 0) << check.err;
    EXPECT_NE(check.out.find("usage: updater-check [--json]"), std::string::npos) << check.out;

    const sandbox::RunResult consumer = box.runCommand(
        {"/bin/sh", "-c",
         "c++ -std=c++20 /tmp/consumer/consumer.cpp $(pkg-config --cflags --libs vlibc) -o /tmp/consumer/pc_shared && "
         "readelf -d /tmp/consumer/pc_shared | grep -c 'NEEDED.*libvlibc.so.1' && "
         "/tmp/consumer/pc_shared /etc.defaults/VERSION buildnumber"});
    EXPECT_EQ(consumer.exitStatus, 0) << consumer.err;
    // The value 42661 comes from /etc.defaults/VERSION in the sample appliance.
    EXPECT_EQ(consumer.out, "1\nbuildnumber=42661\n") << consumer.err;
    // find_package(VLIBC) finds the package's files in the multiarch directory
    // with no hint where they are.
    const sandbox::RunResult cmake = box.runCommand(
        {"/bin/sh", "-c",
         "cmake -S /tmp/consumer -B /tmp/consumer/build -G Ninja >/dev/null && cmake --build /tmp/consumer/build "
         ">/dev/null && /tmp/consumer/build/consumer_shared /etc.defaults/VERSION buildnumber && "
         "/tmp/consumer/build/consumer_static /etc.defaults/VERSION buildnumber"});
    // Both programs, built with no hint of where the package files are, must print the same value.
    EXPECT_EQ(cmake.exitStatus, 0) << cmake.out << cmake.err;
    EXPECT_EQ(cmake.out, "buildnumber=42661\nbuildnumber=42661\n") << cmake.err;
}

}  // namespace
