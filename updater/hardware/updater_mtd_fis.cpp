// FIS boards: the plan from the FIS directory's records, and the backup of
// the old partitions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/updater_execute.h"
#include "common/updater_fs.h"
#include "common/updater_progress.h"
#include "common/updater_report.h"
#include "hardware/updater_checksum.h"
#include "hardware/updater_mtd.h"
#include "hardware/updater_mtd_plan.h"
#include "vlibc/error.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

using updt::mtd::RecordName;

namespace {

// The 32-bit flash a FIS directory describes.
constexpr uint64_t kFisFlashEnd = uint64_t{1} << 32;

// A fresh scratch file at the fixed name in "/tmp": whatever another user put
// there (a link, a FIFO) is removed, never written through. False when it
// cannot be made.
bool MakeScratch()
{
    unlink(UPDT_MTD_SCRATCH);
    vlibc::UniqueFd fd(open(UPDT_MTD_SCRATCH, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return static_cast<bool>(fd);
}

// Appends 0xFF bytes to the scratch file until it has `size` bytes, as the
// flash reads where nothing was written. False when it cannot be opened.
bool FillScratch(uint64_t size)
{
    vlibc::UniqueFd fd(open(UPDT_MTD_SCRATCH, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char ones[4096];
    std::memset(ones, 0xFF, sizeof ones);
    for (uint64_t have = static_cast<uint64_t>(st.st_size); have < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof ones, size - have));
        if (VLIBCProcWrite(fd.get(), ones, n) != static_cast<ssize_t>(n)) return false;
        have += n;
    }
    return true;
}

// The boot loader's image is written only when it differs from the flash
// (filled up with 0xFF to the flash's size) or cannot be compared because it
// cannot be copied. True: write it.
bool RedBootDiffers(const char *szOp, const KAVO_BOOT_IMAGE &entry)
{
    const std::string device = std::string(UPDT_MTD_DEVICE_PREFIX) + "0";
    const std::string image = updt::mtd::PatchPath(entry.szPatchName);
    bool differs = false;
    char flashSum[UPDT_CKSUM_WORD_SIZE], flashSize[UPDT_CKSUM_WORD_SIZE];
    if (UPDTGetFileCksum(device.c_str(), flashSum, flashSize) == 0) {
        const int status = MakeScratch() ? UPDTRun("/bin/cp", image.c_str(), UPDT_MTD_SCRATCH) : 1;
        char imageSum[UPDT_CKSUM_WORD_SIZE], imageSize[UPDT_CKSUM_WORD_SIZE];
        if (status != 0) {
            VLIBC_LOG_ERR("fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", image.c_str(), status);
            differs = true;
        } else if (!FillScratch(std::strtoull(flashSize, nullptr, 10))) {
            VLIBC_LOG_ERR("fail to open %s", UPDT_MTD_SCRATCH);
        } else if (UPDTGetFileCksum(UPDT_MTD_SCRATCH, imageSum, imageSize) == 0) {
            differs = std::strcmp(flashSum, imageSum) != 0;
        }
        unlink(UPDT_MTD_SCRATCH);
    }
    if (!differs) MTD_LOG(szOp, "Skipping %s due to the checksum matches", entry.szPatchName);
    return differs;
}

}  // namespace

int UPDTInitPatchInfo(const UPDT_FIS_PART *pParts, int nParts)
{
    if (pParts == nullptr || nParts < 1) {
        MTD_LOG(__func__, "parameter error ");
        return -1;
    }
    const char *szFisDevice = SzUPDTGetDeviceByName(UPDT_FIS_DIRECTORY);
    mtd_info_user info{};
    if (szFisDevice == nullptr || KAVOMTDGetDeviceInfo(szFisDevice, &info, sizeof info) != 0) {
        MTD_LOG(__func__, "fail to get device info");
        return -1;
    }
    gEraseBlockSize = info.erasesize;
    if (gEraseBlockSize == 0) {
        MTD_LOG(__func__, "gEraseBlockSize == 0");
        return -1;
    }

    // The usable flash runs from the boot loader to the end of the FIS directory.
    const int iFis = GetIdxByName(UPDT_FIS_DIRECTORY, pParts, nParts);
    const int iRedBoot = GetIdxByName(UPDT_FIS_REDBOOT, pParts, nParts);
    const uint64_t fisBase = iFis < 0 ? 0 : pParts[iFis].ulFlashBase;
    const uint64_t fisSize = iFis < 0 ? 0 : pParts[iFis].ulSize;
    const uint64_t redBootBase = iRedBoot < 0 ? 0 : pParts[iRedBoot].ulFlashBase;
    if (iFis < 0 || iRedBoot < 0 || fisSize == 0 || fisBase <= redBootBase) {
        MTD_LOG(__func__, "ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", static_cast<unsigned long>(fisBase),
                static_cast<unsigned long>(redBootBase), static_cast<unsigned long>(fisSize));
        MTD_LOG(__func__, "flashsize == 0");
        return -1;
    }
    const uint64_t flashSize = fisBase + fisSize - redBootBase;
    MTD_LOG(__func__, "flashsize = 0x%08X, eraseblock = 0x%08X", static_cast<unsigned>(flashSize), gEraseBlockSize);
    if (!updt::mtd::CheckPartitionTable(__func__, pParts, nParts, kFisFlashEnd)) return -1;

    KAVO_BOOT_IMAGE *pPlan = UPDTFlashPlan();
    int64_t total = 0;
    // The plan ends at its first entry without a name: a board with fewer
    // partitions than the table has entries.
    for (int i = 0; i < KAVO_BOOT_IMAGE_COUNT && updt::mtd::HasName(pPlan[i]); ++i) {
        KAVO_BOOT_IMAGE &entry = pPlan[i];
        const int idx = GetIdxByName(entry.szBootName, pParts, nParts);
        if (idx < 0) {
            MTD_LOG(__func__, "get idx of partition %d [%s] fail", i, entry.szBootName);
            return -1;
        }
        std::optional<uint64_t> image = updt::mtd::WritableImage(__func__, entry);
        if (image && std::strcmp(entry.szPatchName, UPDT_REDBOOT_IMAGE) == 0 && !RedBootDiffers(__func__, entry))
            image.reset();
        const int64_t needed = updt::mtd::PlanEntry(entry, pParts[idx], image);
        if (image) total += needed;
        MTD_LOG(__func__,
                "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%" PRId64
                "] balance[%d] fneedupdate[%d]",
                entry.szBootName, updt::mtd::Shown(entry.szPatchName), entry.ulStart, entry.ulSize,
                static_cast<unsigned long>(entry.ullDataLen), needed, entry.nBalance, entry.blPresent);
    }
    if (static_cast<int64_t>(flashSize / gEraseBlockSize) < total) {
        MTD_LOG(__func__, "the binary size exceeds flash size limit(total = %" PRId64 ")", total);
        return -1;
    }
    return 0;
}

int UPDTBackupOldPartition(const UPDT_FIS_PART *pParts, int nParts)
{
    if (pParts == nullptr || nParts < 1) {
        MTD_LOG(__func__, "parameter error");
        return -1;
    }
    const std::string dir = UPDTJoinPath(updt::mtd::PatchDir(), UPDT_MTD_BACKUP_DIR);
    const std::string command = "/bin/rm -rf " + dir + "; /bin/mkdir -p " + dir;
    MTD_LOG(__func__, "szCmd=[%s]", command.c_str());
    const int removed = UPDTRun("/bin/rm", "-rf", dir.c_str());
    const int made = removed == 0 ? UPDTRun("/bin/mkdir", "-p", dir.c_str()) : removed;
    if (made != 0) {
        MTD_LOG(__func__, "failed to execute cmd=[%s], ret = %d", command.c_str(), made);
        return -1;
    }
    for (int i = 0; i < nParts; ++i) {
        const std::string name = RecordName(pParts[i]);
        const char *szDevice = SzUPDTGetDeviceByName(name.c_str());
        if (szDevice == nullptr) {
            MTD_LOG(__func__, "fail to get device path");
            return -1;
        }
        const std::string backup = updt::mtd::BackupPath(name);
        MTD_LOG(__func__, "command=[%s]", updt::mtd::DdCommand(szDevice, backup).c_str());
        if (updt::mtd::RunDd(__func__, szDevice, backup) != 0) return -1;
        UPDTProgressAt(UPDT_PROGRESS::FIS_PARTITION_SAVED, i);
    }
    return 0;
}
