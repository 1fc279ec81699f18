// Re-partitioning the plan: erase blocks move, one at a time, from the entry
// with the most to spare to an entry whose image has grown; the partitions
// behind a change move with it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "hardware/updater_mtd.h"
#include "hardware/updater_mtd_plan.h"

namespace {

// May give blocks: not reserved, not the boot loader.
bool CanDonate(const KAVO_BOOT_IMAGE &entry)
{
    return !UPDTIsReservedFisPart(entry.szBootName) &&
           !(entry.szPatchName != nullptr && updt::mtd::SameName(entry.szPatchName, UPDT_REDBOOT_IMAGE));
}

// The entry other than `taker` that can spare the most blocks, or -1. Only
// entries that may give blocks are candidates at all.
int Donor(const std::vector<KAVO_BOOT_IMAGE> &plan, int taker)
{
    int donor = -1;
    for (int j = 0; j < static_cast<int>(plan.size()); ++j) {
        if (j == taker || !CanDonate(plan[j])) continue;
        if (donor < 0 || plan[j].nBalance > plan[donor].nBalance) donor = j;
    }
    return donor;
}

}  // namespace

int ErrUPDTAdjustPartitionSize(KAVO_BOOT_IMAGE *pPlan, int nEntries)
{
    return updt::mtd::AdjustPlan(pPlan, nEntries, updt::mtd::Rewrite::Marked);
}

namespace updt::mtd {
namespace {

// The lines keep the name of the operation the boards call.
constexpr const char *kOp = "ErrUPDTAdjustPartitionSize";

// Gives every entry with a negative balance the blocks it lacks, one at a
// time from the entry with the most to spare; delta counts the blocks each
// entry gains (or gives). False (logged) when the plan cannot be balanced.
bool Balance(std::vector<KAVO_BOOT_IMAGE> &plan, std::vector<int64_t> &delta)
{
    for (int i = 0; i < static_cast<int>(plan.size()); ++i) {
        if (plan[i].nBalance < 0 && UPDTIsReservedFisPart(plan[i].szBootName)) {
            MTD_LOG(kOp, "reserved partition [%s] cannot grow", plan[i].szBootName);
            return false;
        }
        while (plan[i].nBalance < 0) {
            const int donor = Donor(plan, i);
            if (donor < 0 || plan[donor].nBalance < 1) {
                MTD_LOG(kOp, "negative balance");
                return false;
            }
            --plan[donor].nBalance;
            --plan[donor].nBlockDelta;
            --delta[static_cast<size_t>(donor)];
            ++plan[i].nBalance;
            ++plan[i].nBlockDelta;
            ++delta[static_cast<size_t>(i)];
        }
    }
    return true;
}

// Where the board writes only the marked partitions, blocks never move
// across a reserved partition, nor across flash between two entries (which
// no one writes either). False (logged) when entry i, behind a shift, is such.
bool MayShift(const std::vector<KAVO_BOOT_IMAGE> &plan, int i, uint64_t end)
{
    const KAVO_BOOT_IMAGE &entry = plan[static_cast<size_t>(i)];
    if (UPDTIsReservedFisPart(entry.szBootName)) {
        MTD_LOG(kOp, "blocks would move across the reserved partition [%s]", entry.szBootName);
        return false;
    }
    if (entry.ulStart > end) {
        MTD_LOG(kOp, "blocks would move across the flash between [%s] and [%s]",
                plan[static_cast<size_t>(i) - 1].szBootName, entry.szBootName);
        return false;
    }
    return true;
}

// Walks the flash in order: each partition moves by the blocks the ones
// before it gained or gave. Where the board writes every partition again, the
// reserved one is written back from its backup at the place recorded here.
// False (logged) when a partition is out of order, may not move, or would
// leave the flash.
bool Move(std::vector<KAVO_BOOT_IMAGE> &plan, const std::vector<int64_t> &delta, Rewrite rewrite)
{
    int64_t shift = 0;
    uint64_t end = 0;
    for (int i = 0; i < static_cast<int>(plan.size()); ++i) {
        KAVO_BOOT_IMAGE &entry = plan[static_cast<size_t>(i)];
        if (entry.ulStart < end) {
            MTD_LOG(kOp, "partition [%s] is not in flash order", entry.szBootName);
            return false;
        }
        if (rewrite == Rewrite::Marked && shift != 0 && !MayShift(plan, i, end)) return false;
        end = static_cast<uint64_t>(entry.ulStart) + entry.ulSize;
        const int64_t gained = delta[static_cast<size_t>(i)];
        if (shift == 0 && gained == 0) continue;
        const int64_t start = entry.ulStart + shift * gEraseBlockSize;
        const int64_t size = entry.ulSize + gained * gEraseBlockSize;
        if (start < 0 || size < 0 || start + size > int64_t{UINT32_MAX} + 1) {
            MTD_LOG(kOp, "partition [%s] would leave the flash", entry.szBootName);
            return false;
        }
        entry.ulStart = static_cast<uint32_t>(start);
        entry.ulSize = static_cast<uint32_t>(size);
        if (!UPDTIsReservedFisPart(entry.szBootName)) entry.blPresent = 1;
        shift += gained;
    }
    return true;
}

}  // namespace
}  // namespace updt::mtd

int updt::mtd::AdjustPlan(KAVO_BOOT_IMAGE *pPlan, int nEntries, Rewrite rewrite)
{
    if (pPlan == nullptr || nEntries < 1) {
        MTD_LOG(kOp, "parameter error");
        return -1;
    }
    if (gEraseBlockSize == 0) {
        MTD_LOG(kOp, "gEraseBlockSize == 0");
        return -1;
    }
    // The entries up to the one without name, worked on in a copy: a plan that
    // cannot be made is left as it was.
    int n = 0;
    while (n < nEntries && HasName(pPlan[n])) ++n;
    std::vector<KAVO_BOOT_IMAGE> plan(pPlan, pPlan + n);
    // Blocks each entry gains (or gives) in this call: a plan adjusted before
    // keeps its partitions where that put them.
    std::vector<int64_t> delta(static_cast<size_t>(n), 0);
    if (!Balance(plan, delta)) return -1;
    const bool moved = std::any_of(delta.begin(), delta.end(), [](int64_t d) { return d != 0; });
    if (moved && !Move(plan, delta, rewrite)) return -1;
    std::copy(plan.begin(), plan.end(), pPlan);
    return 0;
}
