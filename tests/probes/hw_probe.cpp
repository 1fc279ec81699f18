// hw-probe: calls the hardware operations of the library and the updater
// from inside a sandbox, where the devices they use are answered by the
// test-only device layer (which only programs started there get), and prints
// what they return as "name=value" lines for the test to read.
//
//   hw-probe send CODE LEN [DATA]           KAVOHWCommandSend
//   hw-probe power-on ENABLED COUNT [MINUTE:HOUR:DAYS ...]
//                                           VLIBCExternalAutoPowerOnHwSet
//   hw-probe reboot-replace                 UPDTReplaceRebootCmd (in the patch directory)
//   hw-probe reboot-restore                 UPDTRestoreRebootCmd
//   hw-probe reboot-main [PATH]             UPDTRebootMain (no PATH: a null path)
//   hw-probe next-power-on                  UPDTSetNextPowerOn
//
// Numbers may be given in decimal or as 0x... .
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kavo/hw.h"
#include "updater_reboot.h"
#include "vlibc/error.h"
#include "vlibc/external.h"

namespace {

using Args = std::vector<std::string>;

long Number(const std::string &text) { return std::strtol(text.c_str(), nullptr, 0); }

void Print(const char *name, long value) { std::printf("%s=%ld\n", name, value); }

int Result(int result)
{
    Print("result", result);
    return 0;
}

int Send(const Args &args)
{
    if (args.size() < 2) return 2;
    const char *pData = args.size() > 2 ? args[2].c_str() : nullptr;
    return Result(KAVOHWCommandSend(static_cast<int>(Number(args[0])), static_cast<int>(Number(args[1])), pData));
}

int PowerOn(const Args &args)
{
    if (args.size() < 2) return 2;
    VLIBC_AUTO_POWER_ON schedule{};
    schedule.blEnabled = static_cast<int32_t>(Number(args[0]));
    schedule.nCount = static_cast<int32_t>(Number(args[1]));
    for (std::size_t i = 2; i < args.size() && i - 2 < VLIBC_POWER_ON_ENTRIES; ++i) {
        unsigned minute = 0, hour = 0, days = 0;
        if (std::sscanf(args[i].c_str(), "%u:%u:%i", &minute, &hour, &days) != 3) return 2;
        schedule.rgEntries[i - 2] = {static_cast<uint8_t>(minute), static_cast<uint8_t>(hour),
                                     static_cast<uint8_t>(days)};
    }
    Print("result", VLIBCExternalAutoPowerOnHwSet(&schedule));
    std::printf("error=0x%04X\n", VLIBCErrGet());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::map<std::string, std::function<int(const Args &)>> commands = {
        {"send", Send},
        {"power-on", PowerOn},
        {"reboot-replace", [](const Args &) { return Result(UPDTReplaceRebootCmd()); }},
        {"reboot-restore", [](const Args &) { return Result(UPDTRestoreRebootCmd()); }},
        {"reboot-main",
         [](const Args &args) { return Result(UPDTRebootMain(args.empty() ? nullptr : args[0].c_str())); }},
        {"next-power-on", [](const Args &) { return Result(UPDTSetNextPowerOn()); }},
    };
    const auto command = argc > 1 ? commands.find(argv[1]) : commands.end();
    if (command == commands.end()) {
        std::fprintf(stderr, "usage: hw-probe COMMAND ARGS...\n");
        return 2;
    }
    return command->second(Args(argv + 2, argv + argc));
}
