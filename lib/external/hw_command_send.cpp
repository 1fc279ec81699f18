// The hardware command channel: a command record through the platform
// control device, or the command's bytes on the micro-controller's serial
// port on models that have it; front-panel codes also go to the CDC-ACM port.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "internal/support/capability_cache.h"
#include "kavo/boot.h"
#include "kavo/hw.h"
#include "vlibc/error.h"
#include "vlibc/external.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"
#include "vlibc/support.h"

namespace {

// A command as the serial ports take it.
struct SerialCommand {
    int nCode;
    std::string_view uart;  // bytes for "/dev/ttyS1"
    char acm;               // byte for "/dev/ttyACM0", 0 for none
    int nPauseMs;           // pause before the bytes are written
};

constexpr SerialCommand kSerialCommands[] = {
    {0x4002, "4", 0, 0},     {0x4003, "5", 0, 0},    {0x5100, "B", 0, 0},     {0x5101, "\x40", 0, 0},
    {0x5102, "A", 0, 0},     {0x5200, "8", '8', 0},  {0x5201, ":", ':', 0},   {0x5202, ";", ';', 0},
    {0x5203, "7", '7', 0},   {0x5204, "9", '9', 0},  {0x5205, "LA1", '1', 0}, {0x5206, "LA2", '2', 0},
    {0x5207, "LA3", '3', 0}, {0x5301, "3", 0, 1200}, {0x5302, "2", 0, 600},   {0x5400, "1", 0, 0},
    {0x5500, "q", 0, 0},     {0x5600, "p", 0, 0},    {0x5700, "s", 0, 0},     {0x5701, "r", 0, 0},
    {0x5800, "u", 0, 0},     {0x5801, "t", 0, 0},
};

// Any other code is told by its second byte.
SerialCommand SerialCommandOf(int nCode)
{
    for (const SerialCommand &c : kSerialCommands) {
        if (c.nCode == nCode) return c;
    }
    switch ((nCode >> 8) & 0xFF) {
    case 0x08:
    case 0x10:
        return {nCode, "8", 0, 0};
    case 0x09:
    case 0x11:
        return {nCode, ";", 0, 0};
    default:
        return {nCode, std::string_view("\0", 1), 0, 0};
    }
}

int gAcmChecked = 0;
int gAcm = 0;

int ReadAcm() { return VLIBCSupportGet("support_acm"); }

bool WriteAll(int fd, std::string_view bytes)
{
    return VLIBCProcWrite(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

int SendRecord(int nCode, int nLen, const char *pData)
{
    KAVO_HW_COMMAND record{};
    record.llCode = nCode;
    // The record holds what was copied: a driver never reads past the data.
    const int nCopy = std::min(nLen, KAVO_HW_COMMAND_DATA_MAX);
    if (nCopy > 0) std::memcpy(record.szData, pData, static_cast<std::size_t>(nCopy));
    record.llDataLen = nCopy;
    vlibc::UniqueFd dev(KAVOBiosOpen());
    if (!dev) return -1;
    return ioctl(dev.get(), KAVO_BIOS_HW_COMMAND, &record);
}

int SendSerial(const SerialCommand &command)
{
    vlibc::UniqueFd uart(open(KAVO_UART2_PATH, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!uart) {
        const int err = errno;
        VLIBC_LOG_ERR("open uart2 error, error=(%d)%s", err, strerror(err));
        return -1;
    }
    if (VLIBCUartConfigure(uart.get()) != 0) return -1;
    if (command.nPauseMs > 0) usleep(static_cast<useconds_t>(command.nPauseMs) * 1000);
    if (!WriteAll(uart.get(), command.uart)) {
        const int err = errno;
        VLIBC_LOG_ERR("write to uart2 error, error=(%d)%s", err, strerror(err));
        return -1;
    }
    return 0;
}

int SendAcm(char byte)
{
    vlibc::UniqueFd acm(open(KAVO_CDC_ACM_PATH, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!acm || !WriteAll(acm.get(), std::string_view(&byte, 1))) {
        VLIBC_LOG_ERR("open CdcAcm error.");
        return -1;
    }
    return 0;
}

}  // namespace

int KAVOHWCommandSend(int nCode, int nLen, const char *pData)
{
    if (nLen != 0 && pData == nullptr) return -1;
    if (nLen < 0) return 0;

    const SerialCommand command = SerialCommandOf(nCode);
    int result = VLIBCSupportUart2() ? SendSerial(command) : SendRecord(nCode, nLen, pData);
    if (command.acm != 0 && vlibc::internal::CachedCapability(gAcmChecked, gAcm, ReadAcm) && SendAcm(command.acm) != 0)
        result = -1;
    return result;
}
