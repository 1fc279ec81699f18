// External hardware reached through the platform control device and the
// serial lines: the weekly auto power-on schedule and the serial-line set-up.
#pragma once

#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>

// One power-on time of the schedule.
struct VLIBC_POWER_ON_ENTRY {
    uint8_t ucMinute;    // 0..59
    uint8_t ucHour;      // 0..23
    uint8_t ucWeekdays;  // bits 0..6, one per day; bit 0 follows bit 6
};

inline constexpr int VLIBC_POWER_ON_ENTRIES = 100;

// The auto power-on schedule as the control device takes it (308 bytes).
struct VLIBC_AUTO_POWER_ON {
    int32_t nCount;     // entries in use, 0..100
    int32_t blEnabled;  // 0: automatic power-on disabled
    VLIBC_POWER_ON_ENTRY rgEntries[VLIBC_POWER_ON_ENTRIES];
};
static_assert(sizeof(VLIBC_POWER_ON_ENTRY) == 3);
static_assert(sizeof(VLIBC_AUTO_POWER_ON) == 308);
static_assert(offsetof(VLIBC_AUTO_POWER_ON, nCount) == 0 && offsetof(VLIBC_AUTO_POWER_ON, blEnabled) == 4 &&
              offsetof(VLIBC_AUTO_POWER_ON, rgEntries) == 8);

// The control device's request that takes the schedule (read-write, type 'K').
inline constexpr unsigned long VLIBC_AUTO_POWER_ON_SET = _IOWR('K', 0x13, VLIBC_AUTO_POWER_ON);
static_assert(VLIBC_AUTO_POWER_ON_SET == 0xC1344B13UL);

// Hands the schedule (entries in local time) to the control device, converted
// to universal time when enabled, unchanged when disabled, then tells the
// controller whether automatic power-on is enabled. 0, or -1 (0x0D00 for a
// missing record, a count outside 0..100 or an enabled entry out of range;
// no code when the device fails).
int VLIBCExternalAutoPowerOnHwSet(const VLIBC_AUTO_POWER_ON *pSchedule);

// Sets an open serial line to 9600 baud, 8 data bits, no parity, one stop
// bit, no flow control, receiver on, modem lines ignored, no local
// processing. 0, or -1 for a negative descriptor.
int VLIBCUartConfigure(int fd);
