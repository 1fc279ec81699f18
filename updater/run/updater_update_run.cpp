// The update run from start to end: its stages in order, then one ending.
#include "run/updater_update_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "checks/ccc.h"
#include "checks/updater_recover.h"
#include "checks/updater_signature.h"
#include "checks/updater_space.h"
#include "common/updater_dir_trust.h"
#include "common/updater_fs.h"
#include "common/updater_progress.h"
#include "common/updater_report.h"
#include "run/updater_ending.h"
#include "run/updater_flash.h"
#include "run/updater_payload.h"
#include "run/updater_post_action.h"
#include "run/updater_run_vocabulary.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"
#include "vlibc/support.h"

namespace {

// Longest start path and patch directory the run works with.
constexpr std::size_t kMaxPathChars = 255;

// Set-up: remember where the run started, enter the patch directory.
UPDT_STAGE_RESULT SetUp(UPDT_UPDATE_RUN &run)
{
    if (!UPDTRememberDirectory(run)) return UPDTFailed(UPDT_FAILURE::OPEN_CWD);
    const std::string patchDir = UPDTPatchDirOf(run.startPath, run.ctx.run.szVolume);
    if (!UPDTEnterPatchDirectory(run, patchDir.c_str())) return UPDTFailed(UPDT_FAILURE::ENTER_PATCH_DIR);
    return {};
}

// The patch's signature, before anything reads or changes more: only when the
// appliance holds a patch key.
UPDT_STAGE_RESULT Signature(UPDT_UPDATE_RUN &run)
{
    if (UPDTCheckPatchSignature(run.ctx.run.szPatchDir) == UPDT_OK) return {};
    return UPDTFailed(UPDT_FAILURE::SIGNATURE);
}

// -r: the patch must be for this model. True when its "unique" is the running system's.
bool SameModel(const UPDT_RUN &settings)
{
    UPDT_SYS_INFO sys{};
    int result = 0;
    if (UPDTGetSysInfo("/", &sys, &result) != 0) return false;

    // Looked at, not opened: a regular file the owner may read, not empty.
    const std::string path = UPDTJoinPath(settings.szPatchDir, UPDT_PATCH_VERSION_FILE);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IRUSR) || st.st_size == 0) {
        VLIBC_LOG_ERR("the file [%s] is not exist", path.c_str());
        return false;
    }
    char szUnique[UPDT_UNIQUE_CHARS + 1] = {};
    if (VLIBCFileGetKeyValue(path.c_str(), "unique", szUnique, sizeof(szUnique), 0) < 1) {
        VLIBC_LOG_ERR("Fail to Read Patch Unique");
        return false;
    }
    return UPDT_SAME_MODEL(sys.unique, szUnique);
}

// Checks by mode: the update analysis, the model check of a small update
// (-r), none for a group update (-g).
UPDT_STAGE_RESULT Checks(UPDT_UPDATE_RUN &run)
{
    const UPDT_CONTEXT &ctx = run.ctx;
    if (ctx.opts.blSmallUpdate) {
        if (SameModel(ctx.run)) return {};
        VLIBC_LOG_ERR("fail to analyze smallupdate Unique");
        return UPDTFailed(UPDT_FAILURE::SMALL_UPDATE_UNIQUE);
    }
    if (ctx.run.blGroupUpdate) return {};
    const int result = CheckPackageSize(ctx.run.blNetInstall, &run.patch);
    if (result == UPDT_OK) return {};
    const int err = errno;
    VLIBC_LOG_ERR("fail to analyze, error = %d, %s", result, std::strerror(err));
    return UPDTFailed(UPDT_FAILURE::ANALYSIS, result);
}

UPDT_STAGE_RESULT ClusterGate(UPDT_UPDATE_RUN &)
{
    const int result = UPDTCCCGate();
    if (result == UPDT_OK) return {};
    VLIBC_LOG_ERR("fail to analyze ccc, error = %d", result);
    return UPDTFailed(UPDT_FAILURE::CLUSTER_GATE, result);
}

UPDT_STAGE_RESULT FlashUpdate(UPDT_UPDATE_RUN &run)
{
    struct stat st;
    if (lstat(UPDT_NO_FLASH_MARKER, &st) == 0) {
        VLIBC_LOG_ERR("==== Skip flash update ====");
        return {};
    }
    return UPDTFlashUpdate(run);
}

// The recover patch on the disks' system partition (not for a small or a
// group update, nor on a USB station), then the payload on the volume.
UPDT_STAGE_RESULT Payload(UPDT_UPDATE_RUN &run)
{
    const UPDT_CONTEXT &ctx = run.ctx;
    UPDTProgressAt(UPDT_PROGRESS::PAYLOAD_STARTED);
    if (!ctx.opts.blSmallUpdate && !ctx.run.blGroupUpdate && !VLIBCSupportUsbStation() &&
        UPDTBackupRecoverPatch(ctx.run) != 0 && VLIBCSupportDualHead()) {
        VLIBC_LOG_ERR("Failed to backup image");
        return UPDTFailed(UPDT_FAILURE::RECOVER_BACKUP_HA);
    }
    if (UPDTPlacePayload(ctx, run.patch) != UPDT_OK) return UPDTFailed(UPDT_FAILURE::PAYLOAD);
    return {};
}

UPDT_STAGE_RESULT PostActions(UPDT_UPDATE_RUN &run)
{
    UPDTRunPostActions(run.ctx);
    return {};
}

// The run's stages in order. A failure names its row of kUpdtRunFailures,
// which gives its code, its letter and its ending (the letter is the record's
// at the moment of the failure, not the stage's: the flash stage fails under
// "A" until it writes its first "P" record); a run whose stages all pass
// takes the success ending.
using Stage = UPDT_STAGE_RESULT (*)(UPDT_UPDATE_RUN &);
constexpr Stage kStages[] = {SetUp, Signature, Checks, ClusterGate, FlashUpdate, Payload, PostActions};

}  // namespace

bool UPDTRememberDirectory(UPDT_UPDATE_RUN &run)
{
    vlibc::UniqueFd fd(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        VLIBC_LOG_ERR("fail to open current directory. errno=%d, %s", err, std::strerror(err));
        return false;
    }
    run.remembered = std::move(fd);
    return true;
}

bool UPDTEnterPatchDirectory(UPDT_UPDATE_RUN &run, const char *szDir)
{
    char szCwd[PATH_MAX];
    if (!UPDTEnterTrustedDirectory(szDir)) return false;
    if (getcwd(szCwd, sizeof(szCwd)) == nullptr) {
        const int err = errno;
        VLIBC_LOG_ERR("fail to chdir, errno = %d, %s", err, std::strerror(err));
        return false;
    }
    std::snprintf(run.ctx.run.szPatchDir, sizeof(run.ctx.run.szPatchDir), "%.*s", static_cast<int>(kMaxPathChars),
                  szCwd);
    return true;
}

std::string UPDTPatchDirOf(const std::string &startPath, const char *szVolume)
{
    const std::string path = startPath.substr(0, kMaxPathChars);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return UPDTJoinPath(szVolume, UPDT_BARE_PATCH_DIR);
    return path.substr(0, slash);
}

int UPDTUpdateRun(UPDT_CONTEXT &ctx, const char *szStartPath)
{
    UPDT_UPDATE_RUN run(ctx, std::string(szStartPath != nullptr ? szStartPath : "").substr(0, kMaxPathChars));
    for (const Stage stage : kStages) {
        const UPDT_STAGE_RESULT result = stage(run);
        if (result.failed()) return UPDTEndFailedRun(run, result);
    }
    return UPDTEndSucceededRun(run);
}
