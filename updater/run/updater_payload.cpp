// Payload placement on the data volume.
#include "run/updater_payload.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>

#include "common/updater_execute.h"
#include "common/updater_fs.h"
#include "common/updater_own_dir.h"
#include "common/updater_progress.h"
#include "common/updater_report.h"
#include "kavo/system.h"
#include "updater/result.h"
#include "vlibc/child.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/raii.h"

namespace {

constexpr int kProgressIntervalMs = 1000;

// Tells when a child has ended, without collecting it (its owner does). The
// wait wakes the moment the child ends; on a kernel without process
// descriptors it looks once before and once after the timeout.
class ChildWatch {
public:
    explicit ChildWatch(const vlibc::ChildProcess &child)
        : pid_(child.pid()), pidFd_(static_cast<int>(syscall(SYS_pidfd_open, child.pid(), 0)))
    {}

    // True when the child has ended, waiting at most timeoutMs for it (0:
    // only look). A child that cannot be looked at counts as ended.
    bool ended(int timeoutMs)
    {
        if (!pidFd_) {
            if (timeoutMs > 0 && !endedNow()) {
                const timespec pause{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
                nanosleep(&pause, nullptr);
            }
            return endedNow();
        }
        // The descriptor becomes readable when the child ends.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd watch{pidFd_.get(), POLLIN, 0};
            const int ready = poll(&watch, 1, static_cast<int>(std::max<long long>(0, left.count())));
            if (ready > 0) return true;
            if (ready == 0) return false;
            if (errno != EINTR) return endedNow();
        }
    }

private:
    bool endedNow() const
    {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
        return info.si_pid != 0;
    }

    pid_t pid_;
    vlibc::UniqueFd pidFd_;
};

// Removes one staged file of root's when it is there; another user's entry at
// the name is moved aside instead.
void UnlinkStaged(const std::string &path)
{
    if (VLIBCFileMoveAside(path.c_str()) != 0) return;
    if (UPDTExists(path) && unlink(path.c_str()) != 0) VLIBC_LOG_ERR("unlink %s fail [%m]", path.c_str());
}

// The archive and its checksum record are made in a directory of root's on
// the volume, reached through its descriptor, and renamed to their staged
// names once both are complete: whoever may write the volume's top level, no
// other user can swap, write or read the archive while it is written and
// checksummed, so the record describes the bytes root wrote.
constexpr const char *kStagingDir = ".KavoUpgrade.staging";

class StagingDir {
public:
    explicit StagingDir(const char *szVolume)
        : volume_(szVolume), path_(UPDTJoinPath(szVolume, kStagingDir)), fd_(UPDTMakeOwnDir(path_, 0700))
    {
        // What an interrupted run left here is root's and goes.
        if (fd_) UPDTEmptyOwnDir(fd_.get());
    }
    StagingDir(const StagingDir &) = delete;
    StagingDir &operator=(const StagingDir &) = delete;
    ~StagingDir()
    {
        if (fd_) UPDTRemoveOwnDir(fd_.get(), path_);
    }

    explicit operator bool() const { return static_cast<bool>(fd_); }

    // The directory as a child reaches it, whatever is put at its name.
    std::string dir() const { return UPDTDescriptorPath(fd_.get()); }

    // A file of root's made fresh here for a program to write, readable by
    // all. False (logged) when it cannot be made.
    bool makeFile(const char *szName) const
    {
        vlibc::UniqueFd fd(openat(fd_.get(), szName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd && fchmod(fd.get(), 0644) == 0) return true;
        VLIBC_LOG_ERR("failed to create %s [%m]", UPDTJoinPath(volume_, szName).c_str());
        return false;
    }

    // Renames szName from here to the volume: another user's entry at the
    // name there is moved aside, root's own replaced. False (logged) when the
    // name could not be taken.
    bool publish(const char *szName) const
    {
        const std::string target = UPDTJoinPath(volume_, szName);
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (VLIBCFileMoveAside(target.c_str()) < 0) break;
            if (renameat2(fd_.get(), szName, AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
            // Root's own file there (an earlier run's) gives way; root's own
            // directory stays, and staging fails.
            struct stat st;
            if (errno != EEXIST || lstat(target.c_str(), &st) != 0 || S_ISDIR(st.st_mode) ||
                VLIBCFileFixedRemove(target.c_str()) != 0) {
                break;
            }
        }
        VLIBC_LOG_ERR("failed to stage %s [%m]", target.c_str());
        return false;
    }

private:
    const char *volume_;
    std::string path_;
    vlibc::UniqueFd fd_;
};

// Decompression pays when the volume keeps the reserve beyond the four
// unpacked sizes; -x asks for it whatever the room.
bool ShouldDecompress(const UPDT_CONTEXT &ctx, const UPDT_PATCH_INFO &patch)
{
    if (ctx.opts.blDecompress) return true;
    std::int64_t total = 0;
    bool blOverflow = false;
    for (const std::int64_t size :
         {patch.extractsize, patch.packageextractsize, patch.indexdbextractsize, patch.kavohdpackimgextractsize}) {
        blOverflow |= __builtin_add_overflow(total, size, &total);
    }
    if (!blOverflow && total < 1) {
        VLIBC_LOG_ERR("Bad parameters %lld", static_cast<long long>(total));
        return false;
    }
    struct statvfs fs;
    if (statvfs(ctx.run.szVolume, &fs) != 0) {
        VLIBC_LOG_ERR("Failed to statfs %s [%m]", ctx.run.szVolume);
        return false;
    }
    const unsigned long long freeKiB = static_cast<unsigned long long>(fs.f_bavail) *
                                       static_cast<unsigned long long>(fs.f_frsize) / 1024;
    // A total beyond any volume (or one that overflowed) never fits.
    const unsigned long long required = blOverflow || total > INT64_MAX - UPDT_PAYLOAD_RESERVE_KIB
                                            ? UINT64_MAX
                                            : static_cast<unsigned long long>(total + UPDT_PAYLOAD_RESERVE_KIB);
    if (freeKiB >= required) return true;
    VLIBC_LOG_ERR("Require %llu KB > free space %llu KB", required, freeKiB);
    return false;
}

// How large the decompressed archive may grow, in bytes. The volume keeps a
// reserve for its own users (5 % of its size, at most 1 GiB: room for their
// logs, databases and shares to go on while a run fills the rest), and an
// archive may unpack to a quarter more than it declares, plus 16 MiB (the
// declared size is rounded, tar adds headers); beyond that it is refused. The
// declared size itself is always allowed: the free-space check already
// judged the volume for an honest patch.
std::uint64_t DecompressLimit(const char *szTarget, std::int64_t extractKiB)
{
    constexpr std::uint64_t kReserveMax = 1ULL << 30;
    constexpr std::uint64_t kBeyondDeclared = 16ULL << 20;
    std::string dir(szTarget);
    dir.resize(dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/'));
    struct statvfs fs;
    if (statvfs(dir.empty() ? "/" : dir.c_str(), &fs) != 0) return RLIM_INFINITY;
    const std::uint64_t size = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
    const std::uint64_t avail = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    const std::uint64_t reserve = std::min(size / 20, kReserveMax);
    std::uint64_t limit = avail > reserve ? avail - reserve : 0;
    if (extractKiB > 0) {
        const std::uint64_t declared = static_cast<std::uint64_t>(extractKiB) * 1024;
        limit = std::max(std::min(limit, declared + declared / 4 + kBeyondDeclared), declared);
    }
    return limit;
}

// Progress of the decompression: the share of the unpacked size written so
// far, scaled to the value the placed archive stands for. 0 while the size is
// unknown.
int DecompressProgress(const char *szTarget, std::int64_t extractKiB)
{
    struct stat st;
    if (stat(szTarget, &st) != 0) {
        if (errno != ENOENT) VLIBC_LOG_ERR("failed to stat %s, err=%m", szTarget);
        st.st_size = 0;
    }
    if (extractKiB <= 0) return 0;
    // Above 100 the record shows 100 anyway; the cap keeps the product in range.
    const std::int64_t percent = std::min<std::int64_t>((st.st_size / 1024 * 100) / extractKiB, 1000);
    constexpr double kScale = UPDTProgressValue(UPDT_PROGRESS::ARCHIVE_PLACED) / 100.0;
    return static_cast<int>(static_cast<double>(percent) * kScale);
}

// mv -f stages only onto root's own entry or a free name: what another user
// left at the staged name (their directory to move into, a link) is moved
// aside first.
int MoveToVolume(const UPDT_RUN &run, const char *szSource, const char *szTarget)
{
    const std::string target = UPDTJoinPath(run.szVolume, szTarget);
    if (VLIBCFileMoveAside(target.c_str()) < 0) {
        VLIBC_LOG_ERR("failed to move %s aside [%m]", target.c_str());
        return -1;
    }
    return UPDTRun("/bin/mv", "-f", UPDTJoinPath(run.szPatchDir, szSource).c_str(), target.c_str());
}

// Moves "hda1.tgz" as it is into the staging directory, under the name it
// has on the volume. 0 or -1 (logged).
int MoveArchive(const UPDT_RUN &run, const StagingDir &staging)
{
    VLIBC_LOG_ERR("Move hda1.tgz to %s", UPDT_STAGED_TGZ);
    const std::string source = UPDTJoinPath(run.szPatchDir, UPDT_PATCH_ARCHIVE);
    if (UPDTRun("/bin/mv", "-f", source.c_str(), UPDTJoinPath(staging.dir(), UPDT_STAGED_TGZ).c_str()) == 0) return 0;
    const std::string command = "/bin/mv -f " + source + " " + UPDTJoinPath(run.szVolume, UPDT_STAGED_TGZ);
    VLIBC_LOG_ERR("UPDTExecute(%s) fail.", command.c_str());
    return -1;
}

// "checksum.kavo" with the one entry line of the staged archive, written by
// the library's manifest writer in the staging directory (szDir); the log
// names them as they are staged on szVolume. 0 or -1 (logged).
int WriteArchiveChecksum(const char *szVolume, const std::string &dir, const char *szName)
{
    const std::string archive = UPDTJoinPath(szVolume, szName);
    const char *rgszNames[] = {szName};
    int nFailed = -1;
    const int code = KAVOChecksumManifestWrite(dir.c_str(), rgszNames, 1, 0, &nFailed);
    if (code == 0) {
        VLIBC_LOG_ERR("checksum of %s is written", archive.c_str());
        return 0;
    }
    if (nFailed < 0 && code == ERR_WRITE) {
        VLIBC_LOG_ERR("writing unequal bytes to file");
    } else if (nFailed < 0) {
        VLIBC_LOG_ERR("Failed to open file %s", UPDTJoinPath(szVolume, KAVO_CHECKSUM_FILE).c_str());
    } else if (code == ERR_STAT) {
        VLIBC_LOG_ERR("%s not exists!", archive.c_str());
    } else if (code == ERR_PIPE || code == KAVO_ERR_MISMATCH) {
        VLIBC_LOG_ERR("cksum popen failed!");
    } else {
        VLIBC_LOG_ERR("Failed to calculate checksum of %s", archive.c_str());
    }
    VLIBC_LOG_ERR("Failed to write checksum of %s under %s", archive.c_str(), szVolume);
    return -1;
}

// Stages "hda1.tgz" with its checksum record; nothing when the patch has none.
// 0 or -1 (logged).
int StageArchive(const UPDT_CONTEXT &ctx, const UPDT_PATCH_INFO &patch)
{
    const UPDT_RUN &run = ctx.run;
    const std::string source = UPDTJoinPath(run.szPatchDir, UPDT_PATCH_ARCHIVE);
    if (!UPDTExists(source)) return 0;
    if (!UPDTIsRegularPatchFile(source.c_str())) return -1;
    const bool blDecompress = ShouldDecompress(ctx, patch);
    const char *szName = blDecompress ? UPDT_STAGED_TAR : UPDT_STAGED_TGZ;
    const StagingDir staging(run.szVolume);
    if (!staging) return -1;
    if (!blDecompress) {
        if (MoveArchive(run, staging) != 0) return -1;
    } else {
        VLIBC_LOG_ERR("Decompress hda1.tgz to KavoUpgrade.tar");
        const std::string target = UPDTJoinPath(staging.dir(), UPDT_STAGED_TAR);
        const std::string shown = UPDTJoinPath(run.szVolume, UPDT_STAGED_TAR);
        if (!staging.makeFile(UPDT_STAGED_TAR) ||
            UPDTDecompressArchive(source.c_str(), target.c_str(), patch.extractsize, shown.c_str()) != 0) {
            return -1;
        }
    }
    if (WriteArchiveChecksum(run.szVolume, staging.dir(), szName) != 0) return -1;
    return staging.publish(szName) && staging.publish(KAVO_CHECKSUM_FILE) ? 0 : -1;
}

}  // namespace

void UPDTRemoveStagedUpgrade() { UPDTRemoveStagedUpgradeFrom(UPDTRunSettings().szVolume); }

void UPDTRemoveStagedUpgradeFrom(const char *szVolume)
{
    if (szVolume == nullptr) return;
    UnlinkStaged(UPDTJoinPath(szVolume, UPDT_STAGED_TAR));
    UnlinkStaged(UPDTJoinPath(szVolume, UPDT_STAGED_TGZ));
    const std::string packages = UPDTJoinPath(szVolume, UPDT_STAGED_PACKAGES);
    if (VLIBCFileMoveAside(packages.c_str()) == 0 && UPDTExists(packages) &&
        VLIBCExec("/bin/rm", "-rf", packages.c_str(), nullptr, nullptr) != 0) {
        VLIBC_LOG_ERR("remove %s fail [%m]", packages.c_str());
    }
    UnlinkStaged(UPDTJoinPath(szVolume, UPDT_STAGED_INDEXDB));
    UnlinkStaged(UPDTJoinPath(szVolume, UPDT_STAGED_HDPACK));
    // What an interrupted run left in its staging directory.
    const std::string staging = UPDTJoinPath(szVolume, kStagingDir);
    if (UPDTExists(staging)) {
        const vlibc::UniqueFd fd(UPDTOpenOwnDir(staging));
        if (fd) UPDTRemoveOwnDir(fd.get(), staging);
    }
}

int UPDTDecompressArchive(const char *szSource, const char *szTarget, std::int64_t extractKiB,
                          const char *szShownTarget)
{
    if (szShownTarget == nullptr) szShownTarget = szTarget;
    const std::string command = std::string("/usr/bin/xz -cd ") + szSource + " > " + szShownTarget;
    // xz's output may not grow beyond the limit: at it, xz is stopped (by the
    // file size limit, SIGXFSZ) and the stage fails before the volume is full.
    const std::uint64_t limit = DecompressLimit(szTarget, extractKiB);
    const int pid = VLIBCProcFork();
    if (pid < 0) {
        VLIBC_LOG_ERR_STATE("VLIBCProcFork fail");
        return -1;
    }
    if (pid == 0) {
        // The child runs xz with its output in the target and reports how it went.
        const struct rlimit fileSize = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(1);
        if (UPDTRunTo(szTarget, VLIBC_OUT_TRUNCATE, "/usr/bin/xz", "-cd", "--", szSource) == 0) _exit(0);
        VLIBC_LOG_ERR("UPDTExecute(%s) fail.", command.c_str());
        _exit(1);
    }
    vlibc::ChildProcess child(pid);

    // A record once a second; the wait ends the moment the child does.
    ChildWatch watch(child);
    while (!watch.ended(0)) {
        UPDTProgressSet(UPDT_STAGE_COPY, DecompressProgress(szTarget, extractKiB));
        watch.ended(kProgressIntervalMs);
    }
    int status = 0;
    if (child.wait(&status) != 0 || !WIFEXITED(status)) {
        VLIBC_LOG_ERR("UPDTExecute(%s) fail.", command.c_str());
        return -1;
    }
    if (WEXITSTATUS(status) == 0) return 0;
    VLIBC_LOG_ERR("%s may grow to %llu bytes (%lld KB declared, a reserve kept on the volume)", szShownTarget,
                  static_cast<unsigned long long>(limit), static_cast<long long>(extractKiB));
    return -1;
}

int UPDTPlacePayload(const UPDT_CONTEXT &ctx, const UPDT_PATCH_INFO &patch)
{
    const UPDT_RUN &run = ctx.run;
    if (StageArchive(ctx, patch) != 0) {
        UPDTRemoveStagedUpgradeFrom(run.szVolume);
        VLIBC_LOG_ERR("Fail to move/extract hda1 and packages!!");
        return UPDT_ERR_PAYLOAD;
    }

    // The rest of the payload is staged as far as it goes; a failed move is only logged.
    UPDTProgressAt(UPDT_PROGRESS::ARCHIVE_PLACED);
    for (const UPDT_PAYLOAD_MOVE &move : kUpdtPayloadMoves) {
        if (UPDTExists(UPDTJoinPath(run.szPatchDir, move.szPatchName)) &&
            MoveToVolume(run, move.szPatchName, move.szStagedName) != 0) {
            VLIBC_LOG_ERR("mv %s to %s/%s fail.", move.szPatchName, run.szVolume, move.szStagedName);
        }
    }
    UPDTProgressAt(UPDT_PROGRESS::PAYLOAD_DONE);
    VLIBC_LOG_ERR("==== Finish updater post-action ====");
    return UPDT_OK;
}
