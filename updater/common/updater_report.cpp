#include "common/updater_report.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "common/updater_paths.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/raii.h"

namespace {
constexpr int kLockTries = 20;
constexpr useconds_t kLockRetryDelayUs = 337;
}  // namespace

int UPDTFileWriteLocked(const char *szPath, const char *szText)
{
    // The record goes into a regular file only: a link, FIFO, directory or
    // second name another user put at the path is refused, and a missing
    // file is created exclusively, readable by all and writable by root alone.
    vlibc::UniqueFd opened(VLIBCFileFixedOpen(szPath, O_RDWR | O_CREAT, 0644));
    if (!opened) {
        VLIBC_LOG_ERR("Failed to open %s for the record, errno=%m", szPath);
        return -1;
    }
    vlibc::UniqueFile file(fdopen(opened.get(), "r+"));
    if (!file) return -1;
    opened.release();

    const int fd = fileno(file.get());
    for (int attempt = 1; flock(fd, LOCK_EX | LOCK_NB) != 0; ++attempt) {
        // A writer that cannot get the lock drops its record rather than stall the run.
        if (attempt == kLockTries) return -2;
        usleep(kLockRetryDelayUs);
    }
    const bool written = std::fputs(szText, file.get()) != EOF && std::fflush(file.get()) == 0;
    flock(fd, LOCK_UN);
    return written ? 0 : -3;
}

void UPDTProgressSet(char letter, int value)
{
    if (value > UPDT_PROGRESS_MAX) value = UPDT_PROGRESS_MAX;
    char record[24];
    std::snprintf(record, sizeof(record), UPDT_PROGRESS_FORMAT, letter, value);
    UPDTFileWriteLocked(UPDT_PROGRESS_FILE, record);
}

void UPDTAppendLog(const char *szMessage)
{
    if (szMessage == nullptr) return;

    char stamp[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);

    std::string line;
    line.reserve(std::char_traits<char>::length(szMessage) + 24);
    line.append(stamp).append("\t").append(szMessage);
    VLIBCErrorLogSet(UPDT_HISTORY_LOG, line.c_str());
}
