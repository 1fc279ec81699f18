// The option parser on a command line of up to 32 words separated by zero bytes.
// Input: a byte giving the job directory's buffer size, then the words.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/updater_options.h"
#include "fuzz_support.h"

namespace {

void ExpectTerminated(const char *sz, size_t cb, const char *szWhat)
{
    if (std::memchr(sz, '\0', cb) != nullptr) return;
    std::fprintf(stderr, "broken: %s is not terminated\n", szWhat);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // getopt's own complaints about unknown letters would fill the output.
    opterr = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const int cbJobDir = 1 + data[0] % 200;
    std::vector<std::string> words{"updater"};
    for (const std::string_view word : fuzz::Split(fuzz::Text(data + 1, size - 1), '\0', 32)) {
        words.emplace_back(word.substr(0, word.find('\0')));
    }
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    UPDT_RUN run;
    UPDT_OPTIONS opts;
    UPDTRunInit(&run, &opts);
    std::vector<char> jobDir(static_cast<size_t>(cbJobDir), 'J');
    jobDir.back() = '\0';
    const UPDT_PARSE_RESULT result = UPDTParseOptions(static_cast<int>(words.size()), argv.data(), &run, &opts,
                                                      jobDir.data(), cbJobDir);
    if (result == UPDT_PARSE_BIOS || result == UPDT_PARSE_FACTORY) {
        ExpectTerminated(jobDir.data(), jobDir.size(), "the job directory");
    }
    ExpectTerminated(run.szVolume, sizeof(run.szVolume), "the volume");
    ExpectTerminated(run.szLang, sizeof(run.szLang), "the language");
    ExpectTerminated(run.szSelfPath, sizeof(run.szSelfPath), "the program's path");
    ExpectTerminated(opts.szRecoverRoot, sizeof(opts.szRecoverRoot), "the recover root");
    return 0;
}
