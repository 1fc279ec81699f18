// Room for the patch: the system partition and the data volumes, and the
// analysis that decides whether a patch may be unpacked at all.
#include "checks/updater_space.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "checks/updater_recover.h"
#include "checks/updater_upgrade_path.h"
#include "common/updater_paths.h"
#include "common/updater_report.h"
#include "common/updater_run.h"
#include "firmware/updater_mount.h"
#include "kavo/fs.h"
#include "vlibc/child.h"
#include "vlibc/error.h"
#include "vlibc/fields.h"
#include "vlibc/keyvalue.h"
#include "vlibc/list.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"
#include "vlibc/support.h"

namespace {

// Bounds for the two saturating helpers below, which keep sizes read from a patch from wrapping.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// a + b (b not negative) and 2 * a for sizes read from a patch, held at the
// largest or smallest value instead of overflowing.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) { return a > kInt64Max - b ? kInt64Max : a + b; }
// Both signs saturate, e.g. 5e18 gives the largest value; a negative size stays negative, which
// the data-volume check counts as always having room.
std::int64_t SaturatingTwice(std::int64_t a)
{
    if (a > kInt64Max / 2) return kInt64Max;
    if (a < kInt64Min / 2) return kInt64Min;
    return 2 * a;
}

// A failed write is only logged; the caller's result code is not changed by it.
void SetUserMessage(const char *szText)
{
    if (UPDTReport().setKey(UPDT_MESSAGE_FILE, "extramsg", szText, "%s=\"%s\"\n") < 0) {
        VLIBC_LOG_ERR_STATE("Failed to VLIBCFileSetKeyValue");
    }
}

// The leading digits of a word in the given base; 0 when it has none.
template <typename T>
T Number(std::string_view word, int base)
{
    T value = 0;
    // from_chars stops at the first non-digit and leaves value untouched on no digits or overflow,
    // so "fd" in base 16 gives 253 and "x" or a too-long number gives 0.
    std::from_chars(word.data(), word.data() + word.size(), value, base);
    return value;
}

}  // namespace

long long RCPartitionConfigs(int n, const char *szDisk, unsigned long long *pStart, unsigned int *pType)
{
    // Bad arguments return -1 before the tool is started.
    if (n < 1 || szDisk == nullptr || pStart == nullptr || pType == nullptr) return -1;
    std::string_view disk(szDisk);
    // Both "sda" and "/dev/sda" become "/dev/sda"; for n = 3 the tool runs with "-l -uS -N3
    // /dev/sda".
    if (disk.starts_with("/dev/")) disk.remove_prefix(std::strlen("/dev/"));
    const std::string partition = "-N" + std::to_string(n);
    const std::string device = "/dev/" + std::string(disk);

    // The disk name is one argument of the tool; no shell sees it.
    const vlibc::PipeStream tool(
        VLIBCPopen(UPDT_SFDISK_PATH, "re", "-l", "-uS", partition.c_str(), device.c_str(), nullptr));
    if (!tool) return -1;
    // Only the first line of the tool's output is read.
    return RCPartitionListingRead(tool.get(), pStart, pType);
}

long long RCPartitionListingRead(std::FILE *pListing, unsigned long long *pStart, unsigned int *pType)
{
    char szLine[256] = "";
    // An empty listing gives -1.
    if (VLIBCProcFgets(szLine, sizeof(szLine), pListing) == nullptr) return -1;

    // device, start, end, sectors, type; the type is followed by a blank.
    vlibc::Fields words(szLine);
    // The device word is skipped, and below the end sector too.
    words.next();
    const std::string_view start = words.next();
    words.next();
    const std::string_view sectors = words.next();
    const std::string_view type = words.next();
    // A line with fewer than five words, or one that ends right at the type, gives -1.
    if (type.empty() || words.rest().empty() || (words.rest().front() != ' ' && words.rest().front() != '\t')) {
        return -1;
    }
    *pStart = Number<unsigned long long>(start, 10);
    *pType = Number<unsigned int>(type, 16);
    return Number<long long>(sectors, 10);
}

int UPDTIsSysPartResizeable(long long llSectors)
{
    unsigned long long start = 0;
    unsigned int type = 0;
    // A partition table that cannot be read counts as not resizeable, not as an error.
    if (RCPartitionConfigs(3, UPDT_SYS_DISK, &start, &type) < 0) {
        VLIBC_LOG_ERR("RCPartitionConfigs(/dev/sda3) failed");
        return 0;
    }
    if (start <= UPDT_PART3_START_LIMIT) {
        VLIBC_LOG_ERR("System Partition is not resizeable. (%llu)", start);
        return 0;
    }
    // Only exact sizes match, e.g. partition 1 of 530082 sectors with partition 3 starting above
    // sector 1333331 gives 1.
    for (const long long resizeable : UPDT_RESIZEABLE_PART1_SECTORS) {
        if (llSectors == resizeable) return 1;
    }
    return 0;
}

int UPDTCheckSysPartSize(std::int64_t extractSize, std::uint64_t *pCapacity)
{
    if (pCapacity != nullptr) *pCapacity = 0;
    // Required KiB: the unpacked size plus the 10240 KiB reserve, held at the largest value
    // instead of overflowing.
    const long long required = SaturatingAdd(extractSize, UPDT_SYS_PART_RESERVE);
    std::uint64_t capacity = 0;
    // With an array the size comes from the array device in bytes, turned into KiB below.
    if (VLIBCSupportRaid()) {
        const vlibc::UniqueFd fd(open(UPDT_RAID_SYS_PART_DEV, O_RDONLY | O_CLOEXEC));
        if (!fd) {
            VLIBC_LOG_ERR("Failed to open [%s]", UPDT_RAID_SYS_PART_DEV);
            return 0;
        }
        std::uint64_t bytes = 0;
        if (ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
            VLIBC_LOG_ERR("Failed to ioctl get size [BLKGETSIZE64]");
            return 0;
        }
        capacity = bytes / 1024;
    } else {
        unsigned long long start = 0;
        unsigned int type = 0;
        // Without an array partition 1's 512-byte sectors are halved into KiB, e.g. 273042 sectors
        // would be 136521 KiB, but a resizeable partition counts as 361431 KiB whatever its size.
        const long long sectors = RCPartitionConfigs(1, UPDT_SYS_DISK, &start, &type);
        if (sectors < 0) {
            VLIBC_LOG_ERR("RCPartitionConfigs(/dev/sda1) failed");
            // Every failure answers 0 (not sufficient) and leaves *pCapacity at 0.
            return 0;
        }
        capacity = UPDTIsSysPartResizeable(sectors) ? UPDT_RESIZEABLE_SYS_PART_SIZE
                                                    : static_cast<std::uint64_t>(sectors) / 2;
    }
    if (pCapacity != nullptr) *pCapacity = capacity;
    // Unsigned: a negative requirement is never met.
    if (capacity >= static_cast<std::uint64_t>(required)) return 1;
    VLIBC_LOG_ERR("System Partition is not sufficient. (%lu < %lld)", static_cast<unsigned long>(capacity), required);
    return 0;
}

UPDT_VOLUME_ROOM UPDTCheckDataVolumeRoom(std::int64_t packageSize, const char *szCaller, std::uint64_t *pAvail)
{
    if (pAvail != nullptr) *pAvail = 0;
    // Holds the read-write mount points below "/volume"; a failed allocation or enumeration gives
    // UPDT_VOLUME_ROOM_FAILED with *pAvail left at 0.
    vlibc::UniqueSzList mounts(VLIBCSzListAlloc(1024));
    const FS_PATH_FILTER filter{"/volume", FS_MOUNT_RW};
    if (!mounts || FSPathEnum(&filter, mounts.addr()) != 0) {
        VLIBC_LOG_ERR("Failed to enumerate file system path, errno=%d \n", VLIBCErrGet());
        VLIBC_LOG_ERR("%s, err=%d", szCaller, -1);
        return UPDT_VOLUME_ROOM_FAILED;
    }

    const std::int64_t needed = SaturatingTwice(packageSize);
    const int nListed = mounts.get()->nItem;
    int nExternal = 0;
    bool blRoom = false;
    for (int i = 0; i < nListed; ++i) {
        const char *szMountPoint = VLIBCSzListGet(mounts.get(), i);
        VOLUME_PATH_INFO info{};
        // Mount points that do not parse as volume paths are counted with the external volumes.
        if (VolumePathParse(szMountPoint, &info) != 1 || info.nType != VOLUME_TYPE_INTERNAL) {
            ++nExternal;
            continue;
        }
        // Internal volumes after the first one with room are not measured, so *pAvail is the most
        // room only among the volumes measured up to it.
        if (blRoom) continue;  // the first internal volume with room decides
        const std::uint64_t availKiB = FSGetFsAvailSize(szMountPoint) / 1024;
        if (pAvail != nullptr && availKiB > *pAvail) *pAvail = availKiB;
        // The room must be strictly greater, e.g. a 1000000 KiB package needs more than 2000000
        // KiB; a negative requirement always has room.
        blRoom = needed < 0 || availKiB > static_cast<std::uint64_t>(needed);
    }
    if (nExternal < nListed) {
        VLIBC_LOG_ERR("[%s] Find [%d] internal volume, external volume count= [%d]", szCaller, nListed, nExternal);
    }
    // Without any internal volume there is nothing the packages could fill.
    const UPDT_VOLUME_ROOM room = blRoom || nExternal == nListed ? UPDT_VOLUME_ROOM_OK : UPDT_VOLUME_ROOM_NONE;
    VLIBC_LOG_ERR("%s, err=%d", szCaller, room == UPDT_VOLUME_ROOM_OK ? 0 : -1);
    return room;
}

namespace {

int PatchVersionStep(UPDT_ANALYSIS &a)
{
    int result = UPDT_OK;
    // The record is reset first, so a failed read hands a zeroed record to the caller.
    a.patch = UPDT_PATCH_INFO{};
    if (UPDTGetPatchInfo(a.szPatchDir, &a.patch, &result) != 0) return result;
    a.blPatchRead = true;
    return UPDT_OK;
}

int SysPartRoomStep(UPDT_ANALYSIS &a)
{
    // The requirement is stored even when the check below refuses, for callers that show both
    // numbers.
    a.sysPartRequired = SaturatingAdd(a.patch.extractsize, UPDT_SYS_PART_RESERVE);
    if (UPDTCheckSysPartSize(a.patch.extractsize, &a.sysPartCapacity)) return UPDT_OK;
    SetUserMessage(
        "System volume is insufficient to extract upgrade patch, please backup all files and "
        "restore to factory default.");
    return UPDT_ERR_NO_SPACE;
}

int SysVersionStep(UPDT_ANALYSIS &a)
{
    int result = UPDT_OK;
    // The running system's record is read from "/", not from the disks.
    if (UPDTGetSysInfo("/", &a.sys, &result) != 0) return result;
    a.blSysRead = true;
    return UPDT_OK;
}

int UpgradePathStep(UPDT_ANALYSIS &a)
{
    int result = UPDT_OK;
    // The 0 means a local installation needs a strictly newer build; a network installation also
    // accepts the same build.
    if (UPDTCheckUpgradePath(&a.sys, &a.patch, a.blNetInstall, 0, &result) != 0) return result;
    return UPDT_OK;
}

int ModelStep(UPDT_ANALYSIS &a)
{
    return UPDT_SAME_MODEL(a.sys.unique, a.patch.unique) ? UPDT_OK : UPDT_ERR_OTHER_MODEL;
}

int DataVolumeRoomStep(UPDT_ANALYSIS &a)
{
    // E.g. an installed build 7278 passes this step without looking at the volumes.
    a.blVolumeRuleApplies = a.sys.buildnumber <= UPDT_DATA_VOLUME_RULE_LAST_BUILD;
    if (!a.blVolumeRuleApplies) return UPDT_OK;
    const std::int64_t packageSize = a.patch.packageextractsize;
    a.volumeRequired = SaturatingTwice(packageSize);
    switch (UPDTCheckDataVolumeRoom(packageSize, "CheckPackageSize", &a.volumeAvail)) {
    case UPDT_VOLUME_ROOM_OK:
        return UPDT_OK;
    case UPDT_VOLUME_ROOM_NONE: {
        // whole MiB, rounded down then one added, shown with two decimals
        const std::int64_t neededMiB = a.volumeRequired / 1024 + 1;
        char szText[256];
        std::snprintf(szText, sizeof(szText),
                      "Insufficient capacity for update. Please make sure the volume has at least %.2f MB "
                      "available.",
                      static_cast<double>(neededMiB));
        SetUserMessage(szText);
        return UPDT_ERR_NO_SPACE;
    }
    // A failed look at the mounts also refuses the patch, but leaves no text for the user.
    case UPDT_VOLUME_ROOM_FAILED:
        break;
    }
    return UPDT_ERR_NO_SPACE;
}

// The checks of CheckPackageSize up to the running system; UPDT_OK or a result code.
int CheckPatchFits(const char *szPatchDir, int blNetInstall, UPDT_PATCH_INFO *pPatchInfo)
{
    UPDT_ANALYSIS analysis;
    analysis.szPatchDir = szPatchDir;
    analysis.blNetInstall = blNetInstall;
    int result = UPDT_OK;
    // The steps run in table order and stop at the first refusal, so later steps never see unread
    // records.
    for (const UPDT_ANALYSIS_STEP step : kUpdtAnalysisSteps) {
        result = UPDTAnalysisStep(step, analysis);
        if (result != UPDT_OK) break;
    }
    *pPatchInfo = analysis.patch;
    return result;
}

}  // namespace

int UPDTAnalysisStep(UPDT_ANALYSIS_STEP step, UPDT_ANALYSIS &analysis)
{
    switch (step) {
    case UPDT_ANALYSIS_STEP::PATCH_VERSION:
        return PatchVersionStep(analysis);
    case UPDT_ANALYSIS_STEP::SYS_PART_ROOM:
        return SysPartRoomStep(analysis);
    case UPDT_ANALYSIS_STEP::SYS_VERSION:
        return SysVersionStep(analysis);
    case UPDT_ANALYSIS_STEP::UPGRADE_PATH:
        return UpgradePathStep(analysis);
    case UPDT_ANALYSIS_STEP::MODEL:
        return ModelStep(analysis);
    case UPDT_ANALYSIS_STEP::DATA_VOLUME_ROOM:
        return DataVolumeRoomStep(analysis);
    }
    // Reached only for a value outside the enumerators handled above.
    return UPDT_FAILED;
}

int CheckPackageSize(int blNetInstall, UPDT_PATCH_INFO *pPatchInfo)
{
    // A null record gives -1, not one of the UPDT result codes.
    if (pPatchInfo == nullptr) {
        VLIBC_LOG_ERR("bad parameters");
        return -1;
    }
    const int result = CheckPatchFits(UPDTRunSettings().szPatchDir, blNetInstall, pPatchInfo);
    // A local installation answers with the running system's checks alone.
    if (!blNetInstall) return result;
    // A network installation always unmounts "/tmpRoot" before it answers,
    // also when an earlier check already refused.
    if (result != 0) {
        UPDTUmountAs(UPDT_ROOT_MOUNT_POINT, blNetInstall);
        return result;
    }
    // The system already on the disks must accept the patch too.
    return UPDTCheckDiskSystem(blNetInstall, nullptr, pPatchInfo);
}
