// The hardware command channel to the power and front-panel micro-controller,
// and the requests of the platform control device "/dev/kavobios"
// (KAVOBiosOpen in kavo/boot.h).
#pragma once

#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>

// Command record of the control device's hardware command request.
struct KAVO_HW_COMMAND {
    int64_t llCode;     // command code
    int64_t llDataLen;  // bytes of szData in use
    char szData[128];   // at most 127 bytes used, always ending with a zero byte
};
static_assert(sizeof(KAVO_HW_COMMAND) == 144);
static_assert(offsetof(KAVO_HW_COMMAND, llDataLen) == 8 && offsetof(KAVO_HW_COMMAND, szData) == 16);
inline constexpr int KAVO_HW_COMMAND_DATA_MAX = 127;

// Requests of the control device (type 'K').
inline constexpr unsigned long KAVO_BIOS_HW_COMMAND = _IOWR('K', 0x01, KAVO_HW_COMMAND);
// Reads the real-time clock: the first three bytes of the answer are second, minute and hour.
inline constexpr unsigned long KAVO_BIOS_RTC_GET = _IOWR('K', 0x05, unsigned char[7]);
inline constexpr std::size_t KAVO_BIOS_RTC_SIZE = 7;
static_assert(KAVO_BIOS_HW_COMMAND == 0xC0904B01UL && KAVO_BIOS_RTC_GET == 0xC0074B05UL);

// The controller's serial port on models with "supportuart2"; the port that
// gets a copy of the front-panel codes on models with "support_acm".
inline constexpr const char *KAVO_UART2_PATH = "/dev/ttyS1";
inline constexpr const char *KAVO_CDC_ACM_PATH = "/dev/ttyACM0";

// Command codes the system sends by name.
inline constexpr int KAVO_HW_CMD_AUTO_POWER_ON_ENABLED = 0x5700;
inline constexpr int KAVO_HW_CMD_AUTO_POWER_ON_DISABLED = 0x5701;

// Sends a hardware command: as a command record through the control device,
// or, on models with "supportuart2", as the command's bytes on the
// controller's serial port; the front-panel codes 0x5200..0x5207 also go to
// "/dev/ttyACM0" on models with "support_acm". A negative nLen sends nothing
// and gives 0. Returns 0, or -1 (a non-zero nLen without data; the device or
// a port failed; the record's data keeps at most 127 bytes).
int KAVOHWCommandSend(int nCode, int nLen, const char *pData);
