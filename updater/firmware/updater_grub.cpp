// The boot loader is replaced when the running system is older than the build
// that introduced the current boot loader, or when the patch carries a newer
// boot-loader version than the one recorded on the partition. It works in the
// patch directory (the current one); every patch file is named relative to it.
#include "firmware/updater_grub.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/updater_execute.h"
#include "common/updater_fs.h"
#include "common/updater_util.h"
#include "firmware/updater_verify.h"
#include "kavo/boot.h"
#include "kavo/system.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/keyvalue.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

namespace {

// Running builds below these get the boot loader of the patch whatever its version.
constexpr int kLegacyBuildThreshold = 5599;
constexpr int kEfiBuildThreshold = 5566;
constexpr int kOldModelBuildThreshold = 7173;

// Boot-loader versions are valid from 1 to 99. An installed version that
// cannot be determined is never older than the patch's; a patch version that
// cannot be determined is never newer than the installed one.
constexpr long kMinGrubVersion = 1;
constexpr long kMaxGrubVersion = 99;
constexpr int kUnknownInstalledVersion = 9999;
constexpr int kUnknownPatchVersion = -1;

// The manifest line(s) of the boot-loader file, taken from the patch's manifest
// ("/tmp/%s.boot1" with the manifest's name).
constexpr const char *kScratchManifest = "/tmp/checksum.kavo.boot1";

constexpr const char *kOldModels[] = {"NX350+", "NR8820qv+"};

bool IsOldModel(const char *szModel)
{
    for (const char *szOld : kOldModels) {
        if (std::strcmp(szModel, szOld) == 0) return true;
    }
    return false;
}

// A number clamped to int.
int ClampToInt(long value)
{
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// A version from a "GRUB_VERSION" value, or fallback when it is outside 1..99.
int GrubVersionOf(const char *szValue, int fallback)
{
    const long value = std::strtol(szValue, nullptr, 10);
    return value >= kMinGrubVersion && value <= kMaxGrubVersion ? static_cast<int>(value) : fallback;
}

// Makes the scratch manifest afresh: whatever another user put at the fixed
// name (a link, a FIFO, a directory) is removed, never written through. False
// when that cannot be done.
bool FreshScratchManifest()
{
    return vlibc::UniqueFd(VLIBCFileFixedCreate(kScratchManifest, O_WRONLY, 0644)) ? true : false;
}

// Copies the scratch manifest to the partition as a new regular file with
// the scratch file's mode. The source must still be the regular file made
// for it; a link is never carried over to the partition nor written through
// there. 0, or 1 as a failing copy command exits.
int CopyScratchManifest(const std::string &target)
{
    vlibc::UniqueFd in(VLIBCFileFixedOpen(kScratchManifest, O_RDONLY, 0));
    struct stat st;
    if (!in || fstat(in.get(), &st) != 0) return 1;
    if (unlink(target.c_str()) != 0 && errno != ENOENT) return 1;
    vlibc::UniqueFd out(
        open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, st.st_mode & 07777));
    if (!out) return 1;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(in.get(), chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 1;
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = VLIBCProcWrite(out.get(), chunk + done, static_cast<size_t>(n - done));
            if (written <= 0) return 1;
            done += written;
        }
    }
    return close(out.release()) == 0 ? 0 : 1;
}

// The boot-loader version recorded on the factory partition. A partition
// without a record is stamped with the patch's record first; when only
// judging, the partition is mounted read-only and the patch's record stands
// for the stamp.
int InstalledGrubVersion(bool blJudgeOnly)
{
    const kavo::BootPartMount factory(KAVO_BOOT_PART1_DEV, blJudgeOnly);
    if (!factory.mounted()) {
        VLIBC_LOG_ERR("Failed to mount factory partition");
        return kUnknownInstalledVersion;
    }

    char szPath[128];
    std::snprintf(szPath, sizeof(szPath), "%s/%s", KAVO_BOOT_MOUNT_POINT, UPDT_GRUB_VERSION_FILE);
    if (!VLIBCFileExist(szPath)) {
        VLIBC_LOG_ERR("GRUB version file %s does not exist", szPath);
        if (!VLIBCFileExist(UPDT_GRUB_VERSION_FILE)) {
            VLIBC_LOG_ERR("new GRUB version file does not exist");
            return kUnknownInstalledVersion;
        }
        if (blJudgeOnly) {
            std::snprintf(szPath, sizeof(szPath), "%s", UPDT_GRUB_VERSION_FILE);
        } else {
            UPDTRun("/bin/cp", "-af", UPDT_GRUB_VERSION_FILE, szPath);
        }
    }

    char szValue[1024] = {};
    if (VLIBCFileGetKeyValue(szPath, UPDT_GRUB_VERSION_KEY, szValue, sizeof(szValue), 0) <= 0) {
        VLIBC_LOG_ERR("Failed to get old GRUB version");
        return kUnknownInstalledVersion;
    }
    return GrubVersionOf(szValue, kUnknownInstalledVersion);
}

// The boot-loader version the patch carries.
int PatchGrubVersion()
{
    if (!VLIBCFileExist(UPDT_GRUB_VERSION_FILE)) {
        VLIBC_LOG_ERR("GRUB version file does not exist");
        return kUnknownPatchVersion;
    }
    char szValue[1024] = {};
    if (VLIBCFileGetKeyValue(UPDT_GRUB_VERSION_FILE, UPDT_GRUB_VERSION_KEY, szValue, sizeof(szValue), 0) <= 0) {
        return kUnknownPatchVersion;
    }
    return GrubVersionOf(szValue, kUnknownPatchVersion);
}

// Copies the boot-loader file, its manifest line and the version record to
// the mounted factory partition. 1, or -1 when a step failed.
int InstallBootLoader(const char *szBootDir, const char *szBootFile, bool blOldModel)
{
    // A scratch manifest that cannot be made counts as a failed redirection (1).
    int status = FreshScratchManifest() ? UPDTRunTo(kScratchManifest, VLIBC_OUT_TRUNCATE, "/bin/grep", "-i", szBootFile,
                                                    KAVO_CHECKSUM_FILE)
                                        : 1;
    if (status != 0) {
        VLIBC_LOG_ERR("Failed to get checksum, Error[%d]", status);
        return -1;
    }
    if (blOldModel) {
        // The partition's manifest names the file as it is installed.
        const int replaced = VLIBCFileReplaceSubStr(kScratchManifest, UPDT_OLD_MODEL_BOOT_FILE, UPDT_LEGACY_BOOT_FILE);
        if (replaced < 0) {
            VLIBC_LOG_ERR("Failed to get checksum at replace step, Error[%d]", (replaced >> 8) & 0xFF);
            return -1;
        }
    }

    const std::string bootDir = UPDTJoinPath(KAVO_BOOT_MOUNT_POINT, szBootDir);
    UPDTRun("/bin/mkdir", "-p", bootDir.c_str());

    const std::string legacyBootFile = UPDTJoinPath(bootDir, UPDT_LEGACY_BOOT_FILE);
    status = blOldModel ? UPDTRun("/bin/cp", "-af", UPDT_OLD_MODEL_BOOT_FILE, legacyBootFile.c_str())
                        : UPDTRun("/bin/cp", "-af", szBootFile, bootDir.c_str());
    if (status != 0) {
        VLIBC_LOG_ERR("Failed to update GRUB, Error[%d]", status);
        return -1;
    }
    status = CopyScratchManifest(bootDir + KAVO_CHECKSUM_FILE);
    if (status != 0) {
        VLIBC_LOG_ERR("Failed to update checksum, Error[%d]", status);
        return -1;
    }
    const std::string versionFile = UPDTJoinPath(KAVO_BOOT_MOUNT_POINT, UPDT_GRUB_VERSION_FILE);
    UPDTRun("/bin/cp", "-f", UPDT_GRUB_VERSION_FILE, versionFile.c_str());
    return 1;
}

}  // namespace

int UPDTDecideGrub(UPDT_GRUB_DECISION *pDecision, bool blJudgeOnly)
{
    UPDT_GRUB_DECISION &d = *pDecision;
    d = UPDT_GRUB_DECISION{};
    d.blEfi = UPDTIsEfiBoot() != 0;
    d.szBootDir = d.blEfi ? UPDT_EFI_BOOT_DIR : UPDT_LEGACY_BOOT_DIR;
    d.szBootFile = d.blEfi ? UPDT_EFI_BOOT_FILE : UPDT_LEGACY_BOOT_FILE;
    d.threshold = d.blEfi ? kEfiBuildThreshold : kLegacyBuildThreshold;

    // Without the file in the patch only the build test can ask for an update.
    bool blInstalledKnown = false;
    d.installed = kUnknownInstalledVersion;
    d.blInPatch = VLIBCFileExist(d.szBootFile) != 0;
    if (!d.blInPatch) {
        VLIBC_LOG_ERR("GRUB upgrade needed file %s does not exist", d.szBootFile);
        d.installed = d.threshold;
        blInstalledKnown = true;
    }

    char szModel[32] = {};
    if (KAVOHWVersionGet(szModel, sizeof(szModel)) != 0) {
        VLIBC_LOG_ERR("Failed to get HW version");
        return 0;
    }
    szModel[sizeof(szModel) - 1] = '\0';
    d.blOldModel = IsOldModel(szModel);
    if (d.blOldModel) {
        d.threshold = kOldModelBuildThreshold;
        d.szBootFile = UPDT_OLD_MODEL_BOOT_FILE;
    }

    char szBuild[1024] = {};
    long running = 0;
    if (UPDTCurrentBuild(szBuild, sizeof(szBuild), &running) <= 0) {
        VLIBC_LOG_ERR("Failed to get build number");
        return 0;
    }

    if (!blInstalledKnown) d.installed = InstalledGrubVersion(blJudgeOnly);
    d.patch = PatchGrubVersion();
    d.build = ClampToInt(running);
    d.blReplace = d.build < d.threshold || d.installed < d.patch;
    return 1;
}

int UPDTUpdateGrub()
{
    UPDT_GRUB_DECISION d;
    if (!UPDTDecideGrub(&d, false)) return 0;
    const kavo::BootPartMount factory(KAVO_BOOT_PART1_DEV);
    if (!factory.mounted()) {
        VLIBC_LOG_ERR("Failed to mount factory partition");
        return -1;
    }
    if (!d.blReplace) return 0;
    return InstallBootLoader(d.szBootDir, d.szBootFile, d.blOldModel);
}
