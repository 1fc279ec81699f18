// The weekly auto power-on schedule: the caller gives it in local time, the
// control device keeps it in universal time.
#include <sys/ioctl.h>

#include <ctime>

#include "kavo/boot.h"
#include "kavo/hw.h"
#include "vlibc/error.h"
#include "vlibc/external.h"
#include "vlibc/raii.h"

namespace {

constexpr int kDays = 7;
constexpr uint8_t kAllDays = (1 << kDays) - 1;

// Seconds to add to local time to get universal time now: the zone's
// standard offset (seconds west) less the daylight saving in effect.
long OffsetToUniversal()
{
    tzset();
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    long saving = 0;
    if (local.tm_isdst > 0) {
        tm standard = local;
        standard.tm_isdst = 0;
        saving = static_cast<long>(mktime(&standard) - now);
    }
    return timezone - saving;
}

bool ValidEntry(const VLIBC_POWER_ON_ENTRY &e) { return e.ucMinute < 60 && e.ucHour < 24 && e.ucWeekdays <= kAllDays; }

// One entry moved by the offset; the day bits move with a change of day.
VLIBC_POWER_ON_ENTRY ToUniversal(const VLIBC_POWER_ON_ENTRY &e, long offset)
{
    const int offHours = static_cast<int>(offset / 3600);
    const int offMinutes = static_cast<int>(offset % 3600 / 60);
    const int m = e.ucMinute + offMinutes;
    const int carry = m < 0 ? -1 : m >= 60 ? 1 : 0;
    const int h = e.ucHour + carry + offHours + 24;
    const int dayShift = h / 24;  // 0 the day before, 1 the same day, 2 the day after
    VLIBC_POWER_ON_ENTRY out{};
    out.ucMinute = static_cast<uint8_t>((m + 60) % 60);
    out.ucHour = static_cast<uint8_t>(h % 24);
    for (int d = 0; d < kDays; ++d) {
        if (e.ucWeekdays & (1 << d)) out.ucWeekdays |= static_cast<uint8_t>(1 << ((d + dayShift - 1 + kDays) % kDays));
    }
    return out;
}

}  // namespace

int VLIBCExternalAutoPowerOnHwSet(const VLIBC_AUTO_POWER_ON *pSchedule)
{
    // The record holds 100 entries; a count beyond them (or an enabled entry
    // no clock has) would make the device read or keep what is not there.
    if (pSchedule == nullptr || pSchedule->nCount < 0 || pSchedule->nCount > VLIBC_POWER_ON_ENTRIES) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    VLIBC_AUTO_POWER_ON record{};
    if (!pSchedule->blEnabled) {
        // Handed over unchanged (a copy: the request is read-write).
        record = *pSchedule;
    } else {
        record.nCount = pSchedule->nCount;
        record.blEnabled = pSchedule->blEnabled;
        const long offset = OffsetToUniversal();
        for (int i = 0; i < pSchedule->nCount; ++i) {
            if (!ValidEntry(pSchedule->rgEntries[i])) {
                VLIBC_ERR_SET(ERR_BAD_PARAMETER);
                return -1;
            }
            record.rgEntries[i] = ToUniversal(pSchedule->rgEntries[i], offset);
        }
    }

    vlibc::UniqueFd dev(KAVOBiosOpen());
    if (!dev) return -1;
    if (ioctl(dev.get(), VLIBC_AUTO_POWER_ON_SET, &record) < 0) return -1;
    dev.reset();
    KAVOHWCommandSend(record.blEnabled ? KAVO_HW_CMD_AUTO_POWER_ON_ENABLED : KAVO_HW_CMD_AUTO_POWER_ON_DISABLED, 0,
                      nullptr);
    return 0;
}
