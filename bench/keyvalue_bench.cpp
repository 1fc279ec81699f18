// Reading a key from a 10,000-line file against a plain std::getline reader
// of the same file, and rewriting one key of it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ratio_reporter.h"
#include "vlibc/keyvalue.h"

namespace {

// Times reading the last key of a shared 10,000-line file of key="value number i" lines through
// the library against a plain getline reader, and rewriting one key through the library. The file
// is built once, on first use, and all three benchmarks share it. main judges the reader against
// the baseline on paired repetitions.
constexpr int kLines = 10000;

std::string KeyName(int i) { return "key_" + std::to_string(i); }

// A file of kLines quoted key-value lines in a private directory.
class ConfFile {
public:
    ConfFile()
    {
        const char *base = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to "/tmp"; mkdtemp fills in the X's in place, and
        // without the directory no benchmark can run, so it aborts.
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/keyvalue-bench.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir_ = tmpl;
        path_ = dir_ + "/bench.conf";
        std::ofstream out(path_);
        // Line i reads, for example, key_3="value number 3"; the stream closes when the
        // constructor ends, so the file is complete before any read.
        for (int i = 1; i <= kLines; ++i) out << KeyName(i) << "=\"value number " << i << "\"\n";
    }
    ~ConfFile() { std::filesystem::remove_all(dir_); }
    const std::string &path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

const ConfFile &File()
{
    // A function-local static, so it is built on the first call and removed after main returns.
    static const ConfFile file;
    return file;
}

// The simplest reader: one pass, first "=" splits, quotes dropped.
std::string GetlineReader(const std::string &path, const std::string &key)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        // compare(0, eq, key) needs the whole name before "=" to equal key, so "key_10" does not
        // match "key_1".
        if (eq == std::string::npos || line.compare(0, eq, key) != 0) continue;
        std::string value = line.substr(eq + 1);
        // Quotes go only when both ends have one: "\"a\"" gives a.
        if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

// The last key: both readers go through the whole file.
const std::string kLastKey = KeyName(kLines);

void BM_GetKeyValue(benchmark::State &state)
{
    char value[64];
    for (auto _ : state) {
        const int found = VLIBCFileGetKeyValue(File().path().c_str(), kLastKey.c_str(), value, sizeof(value), 0);
        if (found <= 0) state.SkipWithError("key not read");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GetKeyValue);

void BM_GetlineBaseline(benchmark::State &state)
{
    for (auto _ : state) {
        std::string value = GetlineReader(File().path(), kLastKey);
        if (value.empty()) state.SkipWithError("key not read");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GetlineBaseline);

void BM_SetKeyValue(benchmark::State &state)
{
    // key_5000 sits mid-file, so the last key the readers look for is never rewritten while
    // repetitions interleave.
    const std::string key = KeyName(kLines / 2);
    int round = 0;
    for (auto _ : state) {
        const std::string value = "new value " + std::to_string(round++);
        if (VLIBCFileSetKeyValue(File().path().c_str(), key.c_str(), value.c_str(), "%s=\"%s\"\n") != 1) {
            state.SkipWithError("rewrite failed");
        }
    }
}
BENCHMARK(BM_SetKeyValue);

}  // namespace

int main(int argc, char **argv)
{
    return RunWithRatios(argc, argv, [](const RatioReporter &reporter) {
        // The median CPU-time ratio over the shared repetitions must be at most 1.5.
        reporter.PrintRatio("BM_GetKeyValue", "BM_GetlineBaseline", 1.5);
    });
}
