#include "common/updater_report.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/updater_paths.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/keyvalue.h"
#include "vlibc/raii.h"

namespace {
constexpr int kLockTries = 20;

UPDTReportSink *&CurrentSink()
{
    static UPDTReportSink writer;
    static UPDTReportSink *pCurrent = &writer;
    return pCurrent;
}

constexpr useconds_t kLockRetryDelayUs = 337;

// Writes the record as a new file of root's beside the path and renames it
// over the path: a reader opening the path finds the record whole, whoever
// keeps the old file's lock. 0, or -1.
int ReplaceWhole(const char *szPath, const char *szText)
{
    std::string temp = std::string(szPath) + ".XXXXXX";
    vlibc::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return -1;
    const size_t size = std::strlen(szText);
    const bool blWritten = ::write(fd.get(), szText, size) == static_cast<ssize_t>(size) &&
                           ::fchmod(fd.get(), 0644) == 0 && ::close(fd.release()) == 0;
    if (!blWritten || ::rename(temp.c_str(), szPath) != 0) {
        ::unlink(temp.c_str());
        return -1;
    }
    return 0;
}
}  // namespace

int UPDTFileWriteLocked(const char *szPath, const char *szText)
{
    // The record goes into a regular file of root's only: what another user
    // put at the path is moved aside (and logged with its owner), root's own
    // link, FIFO, directory or second name is refused, and a missing file is
    // created exclusively, writable by root alone (readable by all).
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
    // A record of the run's end is never dropped: when another process keeps
    // the lock beyond the tries, the file is replaced whole.
    const bool blFinal = UPDTProgressIsFinal(letter, value, nullptr);
    if (UPDTFileWriteLocked(UPDT_PROGRESS_FILE, record) == -2 && blFinal) {
        if (ReplaceWhole(UPDT_PROGRESS_FILE, record) == 0) {
            VLIBC_LOG_ERR("%s kept locked by another process: final record written by replacing the file",
                          UPDT_PROGRESS_FILE);
        } else {
            VLIBC_LOG_ERR("%s kept locked by another process: final record lost, errno=%m", UPDT_PROGRESS_FILE);
        }
    }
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

int UPDTReportSink::setKey(const char *szPath, const char *szKey, const char *szValue, const char *szFormat)
{
    return VLIBCFileSetKeyValueFixed(szPath, szKey, szValue, szFormat);
}

void UPDTReportSink::remove(const char *szPath) { VLIBCFileFixedRemove(szPath); }

void UPDTReportSink::history(const char *szLine) { UPDTAppendLog(szLine); }

UPDTReportSink &UPDTReport() { return *CurrentSink(); }

UPDTReportSinkScope::UPDTReportSinkScope(UPDTReportSink &sink) : pPrevious_(CurrentSink()) { CurrentSink() = &sink; }

UPDTReportSinkScope::~UPDTReportSinkScope() { CurrentSink() = pPrevious_; }
