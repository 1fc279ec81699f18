// Raw flash partitions: names, devices, the flash's information, the plan,
// and the pieces the FIS and msys operations share.
#include "hardware/updater_mtd.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "common/updater_execute.h"
#include "common/updater_fs.h"
#include "common/updater_run.h"
#include "hardware/updater_mtd_plan.h"
#include "vlibc/error.h"
#include "vlibc/raii.h"

// Erase block size of the flash being planned; zero until a planning call sets it. PlanEntry
// divides by it through BlocksFor without checking, so callers must set it to a nonzero value
// first.
uint32_t gEraseBlockSize = 0;

namespace {

struct Plan {
    // One plan entry per boot image table entry; the fixed array lets the whole plan be built as a
    // constant at static initialisation.
    KAVO_BOOT_IMAGE rgEntries[KAVO_BOOT_IMAGE_COUNT];
};

constexpr Plan CopyOfTable()
{
    Plan plan{};
    // Element-wise copy, so boards change partition and image names in gPlan while kKavoBootImages
    // stays untouched.
    for (int i = 0; i < KAVO_BOOT_IMAGE_COUNT; ++i) plan.rgEntries[i] = kKavoBootImages[i];
    return plan;
}

Plan gPlan = CopyOfTable();
// Null until UPDTSetMtdDeviceTable is called; before that every device lookup returns null.
const UPDT_MTD_DEVICE *gDevices = nullptr;

}  // namespace

KAVO_BOOT_IMAGE *UPDTFlashPlan() { return gPlan.rgEntries; }

void UPDTSetMtdDeviceTable(const UPDT_MTD_DEVICE *pTable) { gDevices = pTable; }

const char *SzUPDTGetDeviceByName(const char *szName)
{
    if (szName == nullptr || gDevices == nullptr) return nullptr;
    // The walk stops at the first entry whose name is null or empty, so the caller's table must
    // end with such an entry.
    for (const UPDT_MTD_DEVICE *p = gDevices; p->szName != nullptr && p->szName[0] != '\0'; ++p) {
        // The first match wins when names repeat. Case is ignored, so "redboot" finds the
        // "RedBoot" entry.
        if (updt::mtd::SameName(p->szName, szName)) return p->szDevice;
    }
    return nullptr;
}

int GetIdxByName(const char *szName, const UPDT_FIS_PART *pParts, int nParts)
{
    if (szName == nullptr || pParts == nullptr) return -1;
    for (int i = 0; i < nParts; ++i) {
        // RecordName bounds each record's name to its 16 bytes, because a full-length name has no
        // terminator.
        if (updt::mtd::SameName(updt::mtd::RecordName(pParts[i]), szName)) return i;
    }
    return -1;
}

int UPDTIsReservedFisPart(const char *szName)
{
    if (szName == nullptr) return 0;
    for (const char *szReserved : UPDT_FIS_RESERVED) {
        if (updt::mtd::SameName(szReserved, szName)) return 1;
    }
    return 0;
}

int KAVOMTDGetDeviceInfo(const char *szDevice, mtd_info_user *pInfo, int cbInfo)
{
    // cbInfo must cover a whole mtd_info_user. All cbInfo bytes are zeroed, so any tail of a
    // larger buffer reads zero after the ioctl.
    if (szDevice == nullptr || pInfo == nullptr || cbInfo < static_cast<int>(sizeof(mtd_info_user))) {
        MTD_LOG(__func__, "parameter error");
        return -1;
    }
    std::memset(pInfo, 0, static_cast<size_t>(cbInfo));
    // The descriptor closes on every return path, including the ioctl failure.
    vlibc::UniqueFd dev(open(szDevice, O_RDONLY | O_CLOEXEC));
    if (!dev) {
        MTD_LOG(__func__, "fail to open mtd device, errno = %d", errno);
        return -1;
    }
    if (ioctl(dev.get(), MEMGETINFO, pInfo) != 0) {
        MTD_LOG(__func__, "fail to get mtd size, errno = %d", errno);
        return -1;
    }
    return 0;
}

namespace updt::mtd {

std::string RecordName(const UPDT_FIS_PART &part)
{
    return std::string(part.szName, strnlen(part.szName, sizeof part.szName));
}

bool SameName(std::string_view a, std::string_view b)
{
    // Lengths are compared first, so "RedBoot" never matches "RedBoot Config" even though one is a
    // prefix of the other.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string PatchDir() { return UPDTRunSettings().szPatchDir; }

bool GroupUpdate() { return UPDTRunSettings().blGroupUpdate != 0; }

std::string PatchPath(const char *szName) { return UPDTJoinPath(PatchDir(), szName); }

std::optional<uint64_t> PatchImageSize(const char *szName)
{
    if (szName == nullptr || szName[0] == '\0') return std::nullopt;
    struct stat st {};
    // A missing file and a non-regular file, such as a directory, both count as not carried by the
    // patch.
    if (stat(PatchPath(szName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::string BackupPath(std::string_view partition)
{
    // For example, partition "kernel" gives "<patch dir>/b@ckup/mtd_kernel".
    return UPDTJoinPath(UPDTJoinPath(PatchDir(), UPDT_MTD_BACKUP_DIR), "mtd_" + std::string(partition));
}

bool CheckPartitionTable(const char *szOp, const UPDT_FIS_PART *pParts, int nParts, uint64_t flashEnd)
{
    for (int i = 0; i < nParts; ++i) {
        const UPDT_FIS_PART &p = pParts[i];
        const std::string name = RecordName(p);
        if (p.ulSize == 0) {
            MTD_LOG(szOp, "partition [%s] has no size", name.c_str());
            return false;
        }
        if (p.ulDataLen > p.ulSize) {
            MTD_LOG(szOp, "partition [%s] holds more data than its size", name.c_str());
            return false;
        }
        // The sum is widened to 64 bits so it cannot wrap. For example, base 0xFFFF0000 plus size
        // 0x20000 gives 0x1_0001_0000, which is past a 2^32 flashEnd and is refused.
        if (static_cast<uint64_t>(p.ulFlashBase) + p.ulSize > flashEnd) {
            MTD_LOG(szOp, "partition [%s] lies beyond the flash", name.c_str());
            return false;
        }
        // Each record is checked against the earlier ones only, so each pair is compared once. The
        // ranges are half-open: a partition that ends exactly where the next begins does not
        // overlap it.
        for (int j = 0; j < i; ++j) {
            const UPDT_FIS_PART &q = pParts[j];
            if (p.ulFlashBase < static_cast<uint64_t>(q.ulFlashBase) + q.ulSize &&
                q.ulFlashBase < static_cast<uint64_t>(p.ulFlashBase) + p.ulSize) {
                MTD_LOG(szOp, "partitions [%s] and [%s] overlap", RecordName(q).c_str(), name.c_str());
                return false;
            }
        }
    }
    return true;
}

int64_t PlanEntry(KAVO_BOOT_IMAGE &entry, const UPDT_FIS_PART &part, std::optional<uint64_t> imageSize)
{
    entry.ulStart = part.ulFlashBase;
    entry.ulSize = part.ulSize;
    // The patch image's size is used when there is one; otherwise the partition's current data
    // length is planned and the entry is not marked for writing.
    entry.ullDataLen = imageSize.value_or(part.ulDataLen);
    entry.blPresent = imageSize.has_value() ? 1 : 0;
    entry.nBlockDelta = 0;
    const int64_t needed = BlocksFor(entry.ullDataLen, gEraseBlockSize);
    // An image far beyond the flash keeps a balance that says so without overflowing.
    const int64_t balance = static_cast<int64_t>(part.ulSize / gEraseBlockSize) - needed;
    // The clamp applies only from below, keeping a hugely negative balance representable in 32
    // bits.
    entry.nBalance = static_cast<int32_t>(std::max<int64_t>(balance, INT32_MIN));
    return needed;
}

std::optional<uint64_t> WritableImage(const char *szOp, const KAVO_BOOT_IMAGE &entry)
{
    const std::optional<uint64_t> size = PatchImageSize(entry.szPatchName);
    if (!size) {
        MTD_LOG(szOp, "file [%s] not included in the patch package ", Shown(entry.szPatchName));
        return std::nullopt;
    }
    if (UPDTIsReservedFisPart(entry.szBootName)) {
        MTD_LOG(szOp, "partition [%s] is reserved, [%s] not written", entry.szBootName, entry.szPatchName);
        return std::nullopt;
    }
    return size;
}

std::string DdCommand(const std::string &from, const std::string &to, std::optional<uint64_t> count)
{
    // The quotes are only for the log text; RunDd passes an argument vector, not a shell line.
    std::string text = "/bin/dd if=\"" + from + "\" of=\"" + to + "\" bs=" + std::to_string(UPDT_MTD_DD_BLOCK);
    if (count) text += " count=" + std::to_string(*count);
    return text;
}

int RunDd(const char *szOp, const std::string &from, const std::string &to, std::optional<uint64_t> count)
{
    const std::string in = "if=" + from, out = "of=" + to, bs = "bs=" + std::to_string(UPDT_MTD_DD_BLOCK);
    // Two calls are needed because the argument count differs. The temporary "count=" string lives
    // until the full expression ends, so its c_str stays valid during UPDTRun.
    const int status = count ? UPDTRun("/bin/dd", in.c_str(), out.c_str(), bs.c_str(),
                                       ("count=" + std::to_string(*count)).c_str())
                             : UPDTRun("/bin/dd", in.c_str(), out.c_str(), bs.c_str());
    if (status == 0) return 0;
    // The logged command is rebuilt in shell form for readability; it is not what ran.
    MTD_LOG(szOp, "failed to execute cmd=[%s], ret = %d", DdCommand(from, to, count).c_str(), status);
    return -1;
}

}  // namespace updt::mtd
