#include "internal/keyvalue/file_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "internal/file/dir_sync.h"
#include "internal/keyvalue/line_reader.h"
#include "vlibc/error.h"
#include "vlibc/raii.h"

namespace vlibc::internal {

namespace {
// The temporary path is built in a buffer of this size.
constexpr size_t kTempPathMax = 4096;
}  // namespace

namespace {

// Gives the replacement its owner and mode; false when that failed.
bool SetAttributes(int fd, const struct stat &st, RewriteOwner owner)
{
    if (owner == RewriteOwner::Writers && st.st_uid != geteuid()) {
        // Made by the writer, it is the writer's already.
        return fchmod(fd, kRewriteForeignMode) == 0;
    }
    // The owner first: changing it clears the set-id bits the mode then restores.
    return fchown(fd, st.st_uid, st.st_gid) == 0 && fchmod(fd, st.st_mode & 07777) == 0;
}

}  // namespace

RewriteResult RewriteFile(const char *szPath, std::FILE *source, int readErrorCode, LineRewriter &rewriter,
                          RewriteOwner owner)
{
    struct stat st;
    if (fstat(fileno(source), &st) != 0) return {0, ERR_STAT};
    if (!S_ISREG(st.st_mode)) return {0, ERR_OPEN};

    std::string tempPath = std::string(szPath) + ".XXXXXX";
    if (tempPath.size() >= kTempPathMax) return {0, ERR_OPEN};
    UniqueFd fd(mkostemp(tempPath.data(), O_CLOEXEC));
    if (!fd) return {0, ERR_OPEN};
    ScopeGuard removeTemp([&tempPath] { unlink(tempPath.c_str()); });
    UniqueFile out(fdopen(fd.get(), "w"));
    if (!out) return {0, ERR_OPEN};
    fd.release();

    LineReader reader(source);
    std::string_view line;
    while (reader.next(line)) {
        if (!rewriter.line(line, out.get())) return {0, ERR_WRITE};
    }
    if (reader.failed()) return {0, readErrorCode};
    if (!rewriter.finish(out.get())) return {0, ERR_WRITE};
    if (rewriter.changes() == 0) return {0, ERR_NOT_FOUND};

    const int outFd = fileno(out.get());
    if (std::fflush(out.get()) != 0 || fsync(outFd) != 0 || !SetAttributes(outFd, st, owner)) return {0, ERR_WRITE};
    if (std::fclose(out.release()) != 0) return {0, ERR_WRITE};
    if (std::rename(tempPath.c_str(), szPath) != 0) return {0, ERR_RENAME};
    removeTemp.dismiss();
    SyncParentDir(szPath);
    return {rewriter.changes(), 0};
}

}  // namespace vlibc::internal
