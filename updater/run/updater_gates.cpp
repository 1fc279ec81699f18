// The gates of an update run judged one after the other, each through the
// check the run calls, with a sink that keeps the texts for the user.
#include "run/updater_gates.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "checks/ccc.h"
#include "checks/updater_notice.h"
#include "checks/updater_recover.h"
#include "checks/updater_space.h"
#include "checks/updater_upgrade_path.h"
#include "common/updater_dir_trust.h"
#include "common/updater_fs.h"
#include "common/updater_paths.h"
#include "common/updater_report.h"
#include "firmware/updater_bios.h"
#include "firmware/updater_grub.h"
#include "firmware/updater_verify.h"
#include "kavo/boot.h"
#include "kavo/system.h"
#include "run/updater_boot_patch.h"
#include "run/updater_run_vocabulary.h"
#include "updater/result.h"
#include "vlibc/disk.h"
#include "vlibc/raii.h"
#include "vlibc/support.h"

namespace {

// Keeps what the checks would write into key-value files, and drops their
// history lines.
class CollectingSink : public UPDTReportSink {
public:
    // Stores the value under its file and key pair, overwriting an earlier one; a null value is
    // kept as an empty string, so has() still reports the key. Nothing reaches a file and the call
    // always returns 0.
    int setKey(const char *szPath, const char *szKey, const char *szValue, const char *) override
    {
        keys_[{szPath, szKey}] = szValue != nullptr ? szValue : "";
        return 0;
    }
    // Drops every key recorded under that file, whatever its key.
    void remove(const char *szPath) override
    {
        std::erase_if(keys_, [szPath](const auto &entry) { return entry.first.first == szPath; });
    }
    // History lines are dropped: only key-value texts are kept for the verdicts.
    void history(const char *) override {}

    // An absent key and a key stored as empty both give an empty string; has() tells them apart.
    std::string value(const char *szPath, const char *szKey) const
    {
        const auto found = keys_.find({szPath, szKey});
        return found != keys_.end() ? found->second : std::string();
    }
    bool has(const char *szPath, const char *szKey) const { return keys_.count({szPath, szKey}) != 0; }
    void clear() { keys_.clear(); }

private:
    // Keyed by the file and the key together, so the same key under two files is kept twice.
    std::map<std::pair<std::string, std::string>, std::string> keys_;
};

// The state the gates share in their order: blInPatchDir is set by the patch-directory gate and
// read by most later ones, and analysis is filled by the analysis gates and read by the
// disk-system gate.
struct Judging {
    explicit Judging(UPDT_CONTEXT &context) : ctx(context) {}
    UPDT_CONTEXT &ctx;
    CollectingSink sink;
    bool blInPatchDir = false;
    UPDT_ANALYSIS analysis;
    std::vector<UPDT_GATE_VERDICT> verdicts;
};

// The reference stays valid only until the next Add, since the vector may reallocate; each gate
// finishes with its verdict before another is added.
UPDT_GATE_VERDICT &Add(Judging &j, const char *szGate)
{
    UPDT_GATE_VERDICT &v = j.verdicts.emplace_back();
    v.szGate = szGate;
    return v;
}

// The row of the result table for a code: the named one, else the first of the code.
const UPDT_RESULT_INFO *ResultRow(int code, const char *szName = nullptr)
{
    // With two rows for the code, a matching name picks its own row and no name picks the first; a
    // name with no match also falls back to the first. Null when no row has the code.
    const UPDT_RESULT_INFO *pFirst = nullptr;
    for (const UPDT_RESULT_INFO &row : kUpdtResults) {
        if (row.code != code) continue;
        if (szName == nullptr || std::string_view(row.szName) == szName) return &row;
        if (pFirst == nullptr) pFirst = &row;
    }
    return pFirst;
}

// An empty detail leaves the verdict's earlier detail in place; pResult is null when the code has
// no row in the table.
void Refuse(UPDT_GATE_VERDICT &v, int code, std::string detail = {}, const char *szName = nullptr)
{
    v.verdict = UPDT_VERDICT::REFUSE;
    v.code = code;
    v.pResult = ResultRow(code, szName);
    if (!detail.empty()) v.detail = std::move(detail);
}

// The code and result row stay as they were.
void CannotJudge(UPDT_GATE_VERDICT &v, std::string why)
{
    v.verdict = UPDT_VERDICT::CANNOT_JUDGE;
    v.detail = std::move(why);
}

std::string Version(const char *szProduct, int build)
{
    return std::string(szProduct) + " build " + std::to_string(build);
}

// The process stays in the patch directory afterwards, and later gates open the patch's files by
// relative names.
void PatchDirectory(Judging &j)
{
    UPDT_GATE_VERDICT &v = Add(j, "patch-directory");
    j.blInPatchDir = UPDTEnterTrustedDirectory(j.ctx.run.szPatchDir);
    if (!j.blInPatchDir) {
        Refuse(v, UPDT_ERR_CHDIR, "cannot be entered, or a user other than root can change it");
        return;
    }
    // The absolute path, also for the notice's texts beside the program.
    char szCwd[PATH_MAX];
    if (getcwd(szCwd, sizeof(szCwd)) != nullptr) {
        // The precision bounds the copy to the buffer; when getcwd fails, szPatchDir keeps the
        // path as given.
        std::snprintf(j.ctx.run.szPatchDir, sizeof(j.ctx.run.szPatchDir), "%.*s",
                      static_cast<int>(sizeof(j.ctx.run.szPatchDir) - 1), szCwd);
        // snprintf cuts the result at szSelfPath's size, so a long path can lose its "/updater"
        // end.
        std::snprintf(j.ctx.run.szSelfPath, sizeof(j.ctx.run.szSelfPath), "%.*s/updater",
                      static_cast<int>(sizeof(j.ctx.run.szPatchDir) - 1), szCwd);
    }
    // The absolute path, or the given one when getcwd failed.
    v.detail = j.ctx.run.szPatchDir;
}

// Why a step of the analysis cannot be judged, or null when it can: its
// inputs were not read.
const char *WhyNotJudged(const Judging &j, UPDT_ANALYSIS_STEP step)
{
    // The reasons are checked in this order, so the first missing input is named; for example
    // MODEL with the system read but not the patch gives the patch's reason.
    const UPDT_ANALYSIS &a = j.analysis;
    const bool blNeedsPatch = step != UPDT_ANALYSIS_STEP::SYS_VERSION && step != UPDT_ANALYSIS_STEP::PATCH_VERSION;
    // Relies on the enum's order: UPGRADE_PATH and every step declared after it need the installed
    // system's version.
    const bool blNeedsSys = step >= UPDT_ANALYSIS_STEP::UPGRADE_PATH;
    if (!j.blInPatchDir) return "the patch directory cannot be entered";
    if (blNeedsSys && !a.blSysRead) return "the installed system's VERSION was not read";
    if (blNeedsPatch && !a.blPatchRead) return "the patch's VERSION was not read";
    return nullptr;
}

// What a judged step found: its versions or numbers.
void DescribeStep(UPDT_GATE_VERDICT &v, UPDT_ANALYSIS_STEP step, const UPDT_ANALYSIS &a, int code)
{
    // Numbers and text are added to the verdict whether the step passed or refused.
    switch (step) {
    case UPDT_ANALYSIS_STEP::PATCH_VERSION:
        if (a.blPatchRead) v.detail = Version(a.patch.productversion, a.patch.buildnumber) + " for " + a.patch.unique;
        break;
    case UPDT_ANALYSIS_STEP::SYS_PART_ROOM:
        v.numbers = {{"capacity_kib", static_cast<long long>(a.sysPartCapacity)},
                     {"required_kib", static_cast<long long>(a.sysPartRequired)}};
        break;
    case UPDT_ANALYSIS_STEP::SYS_VERSION:
        if (a.blSysRead) v.detail = Version(a.sys.productversion, a.sys.buildnumber) + " on " + a.sys.unique;
        break;
    case UPDT_ANALYSIS_STEP::UPGRADE_PATH:
        v.numbers = {{"installed_build", a.sys.buildnumber}, {"patch_build", a.patch.buildnumber}};
        // An installed build at or below the old release's last build also names the intermediate
        // release it must pass through first.
        if (a.sys.buildnumber <= UPDT_OLD_RELEASE_LAST_BUILD) {
            v.detail = std::string("intermediate release first: ") + UPDTRequiredRelease(a.sys.version);
        }
        break;
    case UPDT_ANALYSIS_STEP::MODEL:
        v.detail = std::string(a.sys.unique) + (code == UPDT_OK ? " = " : " != ") + a.patch.unique;
        break;
    case UPDT_ANALYSIS_STEP::DATA_VOLUME_ROOM:
        // Above the rule's last build the step reports no numbers, only why it was not applied.
        if (!a.blVolumeRuleApplies) {
            v.detail = "not applied above installed build " + std::to_string(UPDT_DATA_VOLUME_RULE_LAST_BUILD);
            break;
        }
        v.numbers = {{"available_kib", static_cast<long long>(a.volumeAvail)},
                     {"required_kib", static_cast<long long>(a.volumeRequired)}};
        break;
    }
}

// The analysis of the update run, a gate per step. A step whose inputs were
// not read cannot be judged.
void Analysis(Judging &j)
{
    // The names pair with kUpdtAnalysisSteps by position; the assertion checks only that the
    // counts match, not the order.
    static constexpr const char *kNames[] = {"patch-version", "system-partition-room", "system-version", "upgrade-path",
                                             "model",         "data-volume-room"};
    static_assert(std::size(kNames) == std::size(kUpdtAnalysisSteps));
    UPDT_ANALYSIS &a = j.analysis;
    // By now the patch directory is absolute when getcwd succeeded in the first gate.
    a.szPatchDir = j.ctx.run.szPatchDir;
    a.blNetInstall = j.ctx.run.blNetInstall;
    for (std::size_t i = 0; i < std::size(kUpdtAnalysisSteps); ++i) {
        const UPDT_ANALYSIS_STEP step = kUpdtAnalysisSteps[i];
        UPDT_GATE_VERDICT &v = Add(j, kNames[i]);
        // A skipped step leaves its read flag unset, so the steps after it that need that input
        // are skipped too.
        if (const char *szWhy = WhyNotJudged(j, step)) {
            CannotJudge(v, szWhy);
            continue;
        }
        // Cleared first so the message read below is this step's alone.
        j.sink.clear();
        const int code = UPDTAnalysisStep(step, a);
        // The analysis's 16 is the shortage of room, never the images' installation.
        if (code != UPDT_OK) Refuse(v, code, {}, code == UPDT_ERR_NO_SPACE ? "UPDT_ERR_NO_SPACE" : nullptr);
        // Empty when the step wrote no extramsg.
        v.message = j.sink.value(UPDT_MESSAGE_FILE, "extramsg");
        DescribeStep(v, step, a, code);
    }
}

// A network installation also checks the system on the disks, mounted read-only here.
void DiskSystem(Judging &j)
{
    UPDT_GATE_VERDICT &v = Add(j, "disk-system");
    if (!j.ctx.run.blNetInstall) {
        v.detail = "not a network installation";
        return;
    }
    if (!j.analysis.blPatchRead) {
        CannotJudge(v, "the patch's VERSION was not read");
        return;
    }
    j.sink.clear();
    // Runs only when the patch was read, since the patch's version record is passed in.
    const int code = UPDTCheckDiskSystem(j.ctx.run.blNetInstall, nullptr, &j.analysis.patch, true);
    if (code != UPDT_OK) Refuse(v, code);
    v.message = j.sink.value(UPDT_MESSAGE_FILE, "extramsg");
}

// The incompatible-package notice a caller shows before the run: it refuses
// when it says the update may not go on.
void PackageNotice(Judging &j)
{
    UPDT_GATE_VERDICT &v = Add(j, "package-notice");
    if (!j.blInPatchDir) {
        CannotJudge(v, "the patch directory cannot be entered");
        return;
    }
    j.sink.clear();
    // The reason is kept even when the notice lets the update pass.
    const int code = CheckPackageSizeFullVolume();
    v.message = j.sink.value(UPDT_CUSTOMIZED_REASON_FILE, "reason");
    if (code == UPDT_OK) return;
    // A refusing code without can_continue means the notice itself could not be made.
    if (!j.sink.has(UPDT_CUSTOMIZED_REASON_FILE, "can_continue")) {
        CannotJudge(v, std::string("the notice cannot be made (the patch's texts for \"") + j.ctx.run.szLang +
                           "\", the versions)");
        return;
    }
    // Only "no" refuses; any other value of can_continue lets the update go on after confirmation.
    if (j.sink.value(UPDT_CUSTOMIZED_REASON_FILE, "can_continue") == "no") {
        Refuse(v, code, "the update may not go on");
        return;
    }
    v.detail = "the update may go on once the user confirms the notice";
}

// The virtualization cluster's decision; its preparation is not run.
void Cluster(Judging &j)
{
    UPDT_GATE_VERDICT &v = Add(j, "cluster");
    if (!KAVOCCCIsEnabled()) {
        v.detail = "inactive";
        return;
    }
    // The version numbers are shown only when both reads succeed.
    std::int32_t build = 0, smallFix = 0, minBuild = 0, minSmallFix = 0;
    if (KAVOCCCHostVersionGet(&build, &smallFix) == 0 && KAVOCCCCompatibleVersionGet(&minBuild, &minSmallFix) == 0) {
        v.numbers = {{"host_build", build}, {"compatible_build", minBuild}};
    }
    const char *szTool = nullptr;
    switch (KAVOCCCUpgradeDecide(&szTool)) {
    case KAVO_CCC_DECISION::ALREADY_INCOMPATIBLE:
        v.detail = "the cluster is already in an incompatible upgrade";
        return;
    case KAVO_CCC_DECISION::COMPATIBLE:
        v.detail = "compatible: the guests are shut down before the update";
        return;
    case KAVO_CCC_DECISION::HOST_UNKNOWN:
    case KAVO_CCC_DECISION::VERSION_UNKNOWN:
        Refuse(v, UPDTCCCResultToCode(KAVO_CCC_PREPARE_FAILED), "the compatibility cannot be decided");
        return;
    case KAVO_CCC_DECISION::INCOMPATIBLE:
        break;
    }
    // Reached only for an incompatible cluster, with szTool from the decision.
    const int state = KAVOCCCPrepareToolState(szTool);
    if (state != KAVO_CCC_PREPARED) {
        Refuse(v, UPDTCCCResultToCode(state), std::string("incompatible, and ") + szTool + " cannot be run");
        return;
    }
    // A runnable tool still leaves the gate open: its result is only known by running it.
    CannotJudge(v,
                std::string("incompatible: the preparation tool ") + szTool + " decides, and a check does not run it");
}

// The boot partition: the patch's image table, the partition mounted
// (read-only), its images against their manifest, and room for the new ones.
void BootDevice(Judging &j)
{
    UPDT_GATE_VERDICT &v = Add(j, "boot-device");
    if (!j.blInPatchDir) {
        CannotJudge(v, "the patch directory cannot be entered");
        return;
    }
    // A copy of the table, so the run's own table is not touched.
    KAVO_BOOT_IMAGE images[KAVO_BOOT_IMAGE_COUNT];
    std::copy(std::begin(kKavoBootImages), std::end(kKavoBootImages), images);
    // Mounted read-only and held until the gate returns.
    const kavo::BootPartMount boot(KAVO_BOOT_PART2_DEV, true);
    if (!boot.mounted()) {
        Refuse(v, UPDTRunFailureRow(UPDT_FAILURE::BOOT_MOUNT).code, "the boot partition cannot be mounted");
        return;
    }
    if (KAVOBootInitPatch(images, KAVO_BOOT_IMAGE_COUNT) != 0) {
        Refuse(v, UPDTRunFailureRow(UPDT_FAILURE::IMAGE_TABLE).code, "the patch lacks a required boot image");
        return;
    }
    long long newKiB = 0, replacedKiB = 0;
    // New images are rounded up and replaced ones down: a 1500-byte patch image counts 2 KiB, a
    // 1500-byte image on the partition 1 KiB, so the estimate leans towards refusal.
    for (const KAVO_BOOT_IMAGE &image : images) {
        struct stat st;
        if (!image.blPresent) continue;
        // Only what the installation copies there takes room.
        if (!UPDTRemovedByInstall(image, j.ctx.run.blEmmcBoot) && stat(image.szPatchName, &st) == 0) {
            newKiB += (st.st_size + 1023) / 1024;
        }
        const std::string onBoot = UPDTJoinPath(KAVO_BOOT_MOUNT_POINT, image.szBootName);
        // lstat with S_ISREG: a link or directory at the boot name frees no room; any present
        // entry counts, also one the installation removes.
        if (lstat(onBoot.c_str(), &st) == 0 && S_ISREG(st.st_mode)) replacedKiB += st.st_size / 1024;
    }
    struct statvfs fs {};
    // Zero when statvfs fails, leaving only the replaced images as room.
    const long long freeKiB = statvfs(KAVO_BOOT_MOUNT_POINT, &fs) == 0
                                  ? static_cast<long long>(static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize /
                                                           1024)
                                  : 0;
    v.numbers = {{"free_kib", freeKiB}, {"new_images_kib", newKiB}, {"replaced_kib", replacedKiB}};

    KAVO_CHECKSUM_FAILURE failure{};
    // The result only goes into the text; a partition that does not verify is not refused for it.
    const bool blVerifies = KAVOChecksumVerifyReportEx(KAVO_BOOT_MOUNT_POINT, &failure, KAVO_CHECKSUM_IN_PROCESS) == 0;
    const std::string failed = std::string(failure.szName[0] != '\0' ? failure.szName : "") +
                               (failure.szName[0] != '\0' ? ": " : "") +
                               (failure.szReason != nullptr ? failure.szReason : "");
    v.detail = blVerifies ? "the installed images verify against their manifest"
                          : "the installed images do not verify (" + failed + ")";
    // With 1000 KiB free and 3000 KiB replaced, 4500 KiB of new images refuses and 4000 KiB
    // passes.
    if (newKiB > freeKiB + replacedKiB) {
        Refuse(v, UPDT_ERR_INSTALL_IMAGES, "no room for the new images; " + v.detail, "UPDT_ERR_INSTALL_IMAGES");
    }
}

// The patch's files against its manifest, with the verifier the run proves
// the boot partition with (its sums computed in this process).
void PatchManifest(Judging &j)
{
    UPDT_GATE_VERDICT &v = Add(j, "patch-manifest");
    if (!j.blInPatchDir) {
        CannotJudge(v, "the patch directory cannot be entered");
        return;
    }
    KAVO_CHECKSUM_FAILURE failure{};
    // The patch directory's absolute path, as set by the first gate.
    if (KAVOChecksumVerifyReportEx(j.ctx.run.szPatchDir, &failure, KAVO_CHECKSUM_IN_PROCESS) == 0) {
        v.detail = "every entry verifies";
        return;
    }
    // The manifest line of the failing entry is reported with its name and reason.
    v.numbers = {{"line", failure.nLine}};
    Refuse(v, UPDTRunFailureRow(UPDT_FAILURE::VERIFY_FIVE).code,
           std::string(failure.szName) + ": " + (failure.szReason != nullptr ? failure.szReason : ""));
}

// The factory partition's boot loader: replaced or not, the versions before and after.
void BootLoader(Judging &j)
{
    UPDT_GATE_VERDICT &v = Add(j, "boot-loader");
    if (!j.blInPatchDir) {
        CannotJudge(v, "the patch directory cannot be entered");
        return;
    }
    UPDT_GRUB_DECISION d;
    if (!UPDTDecideGrub(&d, true)) {
        v.detail = "not replaced: the model or the running build cannot be read";
        return;
    }
    v.numbers = {{"running_build", d.build},
                 {"build_threshold", d.threshold},
                 {"installed_version", d.installed},
                 {"patch_version", d.patch}};
    // Mounted before the replace decision, so an unmountable factory partition refuses even when
    // the loader is kept.
    const kavo::BootPartMount factory(KAVO_BOOT_PART1_DEV, true);
    if (!factory.mounted()) {
        Refuse(v, UPDTRunFailureRow(UPDT_FAILURE::FACTORY).code, "the factory partition cannot be mounted");
        return;
    }
    if (!d.blReplace) {
        v.detail = d.blInPatch ? "kept (version " + std::to_string(d.installed) + ")"
                               : std::string("kept: the patch carries no ") + d.szBootFile;
        return;
    }
    // Looked up relative to the patch directory.
    if (!UPDTExists(d.szBootFile)) {
        Refuse(v, UPDTRunFailureRow(UPDT_FAILURE::FACTORY).code,
               std::string("replaced, but the patch lacks ") + d.szBootFile);
        return;
    }
    v.detail = "replaced: version " + std::to_string(d.installed) + " by " + std::to_string(d.patch) + " (" +
               d.szBootDir + d.szBootFile + ")";
}

// The BIOS: whether it would be flashed is read by the patch's flasher.
void Bios(Judging &j)
{
    UPDT_GATE_VERDICT &v = Add(j, "bios");
    if (!j.blInPatchDir) {
        CannotJudge(v, "the patch directory cannot be entered");
        return;
    }
    // On EFI the flasher and its configuration must both be in the patch.
    if (UPDTIsEfiBoot()) {
        if (!UPDTExists(UPDT_INSYDE_FLASHER) || !UPDTExists(UPDT_INSYDE_CONFIG)) {
            Refuse(v, UPDTRunFailureRow(UPDT_FAILURE::BIOS).code,
                   std::string("the patch lacks ") + UPDT_INSYDE_FLASHER + " or " + UPDT_INSYDE_CONFIG);
            return;
        }
        v.detail = std::string("flashed by ") + UPDT_INSYDE_FLASHER;
        return;
    }
    // A legacy boot leaves the decision to the flasher, which a check does not run.
    CannotJudge(v, std::string("the installed and the patch's ROM ids (") + UPDT_BIOS_IMAGE +
                       ") are read by the patch's flasher, and a check does not run it");
}

// The recover patch the payload stage backs up to the disks' system partition.
void RecoverPatch(Judging &j)
{
    UPDT_GATE_VERDICT &v = Add(j, "recover-patch");
    if (VLIBCSupportUsbStation()) {
        v.detail = "not made on a USB station";
        return;
    }
    // A dual-head system turns a failed backup from a logged error into a stop of the update.
    const bool blHa = VLIBCSupportDualHeadRead(nullptr) != 0;
    char szDev[32] = {};
    if (VLIBCDiskSysDevicePathGet(szDev, sizeof(szDev)) != 0) {
        if (blHa) {
            Refuse(v, UPDTRunFailureRow(UPDT_FAILURE::RECOVER_BACKUP_HA).code,
                   "the disks' system partition is unknown, and a failed backup stops the update here");
            return;
        }
        v.detail = "the disks' system partition is unknown: the backup fails and the update goes on";
        return;
    }
    // The subdirectory's name is shown from its second character on.
    v.detail = std::string("backed up to ") + (UPDT_RECOVER_PATCH_SUBDIR + 1) + " on " + szDev +
               (blHa ? "; a failed backup stops the update" : "; a failed backup is logged");
}

}  // namespace

std::vector<UPDT_GATE_VERDICT> UPDTJudgeGates(UPDT_CONTEXT &ctx)
{
    // The boot partitions' mount point, made by the first mount when missing,
    // goes again with the gates.
    struct stat st;
    // Remembers whether the mount point was there, so the guard removes only one the gates made;
    // rmdir leaves it when something is inside.
    const bool blMountPointWas = lstat(KAVO_BOOT_MOUNT_POINT, &st) == 0;
    const vlibc::ScopeGuard mountPoint([blMountPointWas] {
        if (!blMountPointWas) rmdir(KAVO_BOOT_MOUNT_POINT);
    });
    Judging j(ctx);
    // The collecting sink is in place for all the gates and goes when they return.
    const UPDTReportSinkScope sink(j.sink);
    // The order matters: the patch-directory gate sets the directory and flag the others read, and
    // the analysis fills what the disk-system gate needs.
    PatchDirectory(j);
    Analysis(j);
    DiskSystem(j);
    PackageNotice(j);
    Cluster(j);
    BootDevice(j);
    PatchManifest(j);
    BootLoader(j);
    Bios(j);
    RecoverPatch(j);
    // The verdicts come back in the gates' order.
    return std::move(j.verdicts);
}

int UPDTFirstRefusal(const std::vector<UPDT_GATE_VERDICT> &verdicts)
{
    // Only refusals count; a verdict that cannot be judged lets the search go on. UPDT_OK when
    // none refuses.
    for (const UPDT_GATE_VERDICT &v : verdicts) {
        if (v.verdict == UPDT_VERDICT::REFUSE) return v.code;
    }
    return UPDT_OK;
}
