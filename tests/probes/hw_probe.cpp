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
//   hw-probe flash [OPTION...] STEP... [--on-failure STEP...]
//       raw flash operations in the current directory as the patch directory.
//       Options: --device NAME=PATH (partition device table), --record
//       NAME:BASE:SIZE:DATALEN (a FIS record; a name of 16 characters or more
//       fills the field without an end), --plan INDEX:PARTITION:IMAGE (renames
//       a plan entry), --plan-end INDEX (that entry has no names: the plan of
//       a board with fewer partitions ends there), --group (group update).
//       Steps (NAME or NAME=ARG): init, backup, adjust, msys-info, msys-init,
//       msys-format=C,C,..., msys-patch, msys-rollback, device=NAME, idx=NAME,
//       reserved=NAME, info=PATH[,SIZE]. They run in order up to the first
//       that fails; then those after --on-failure run. Prints STEP=RESULT for
//       each, then the plan ("plan<i>=partition|image|start|size|datalen|
//       balance|delta|write") and the re-partitioned flag.
//
// Numbers may be given in decimal or as 0x... .
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/updater_options.h"
#include "common/updater_run.h"
#include "hardware/updater_mtd.h"
#include "hardware/updater_reboot.h"
#include "kavo/hw.h"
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

// The raw flash operations as a caller runs them: one board, one plan.
class Flash {
public:
    int run(const Args &args)
    {
        UPDT_OPTIONS opts;
        UPDTRunInit(&run_, &opts);
        const UPDTRunScope scope(&run_);
        if (getcwd(run_.szPatchDir, sizeof run_.szPatchDir) == nullptr) return 2;
        std::vector<std::string> steps, onFailure;
        std::vector<std::string> *into = &steps;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string &a = args[i];
            const bool more = i + 1 < args.size();
            if (a == "--device" && more) {
                const std::string &v = args[++i];
                names_.push_back(v.substr(0, v.find('=')));
                paths_.push_back(v.substr(v.find('=') + 1));
            } else if (a == "--record" && more) {
                if (!AddRecord(args[++i])) return 2;
            } else if (a == "--plan" && more) {
                if (!Rename(args[++i])) return 2;
            } else if (a == "--plan-end" && more) {
                const long end = Number(args[++i]);
                if (end < 0 || end >= KAVO_BOOT_IMAGE_COUNT) return 2;
                UPDTFlashPlan()[end].szBootName = nullptr;
                UPDTFlashPlan()[end].szPatchName = nullptr;
            } else if (a == "--group") {
                run_.blGroupUpdate = 1;
            } else if (a == "--on-failure") {
                into = &onFailure;
            } else {
                into->push_back(a);
            }
        }
        for (std::size_t i = 0; i < names_.size(); ++i) table_.push_back({names_[i].c_str(), paths_[i].c_str()});
        table_.push_back({nullptr, nullptr});
        UPDTSetMtdDeviceTable(table_.data());

        bool failed = false;
        for (const std::string &step : steps) {
            if (!failed) failed = Step(step) != 0;
        }
        if (failed) {
            for (const std::string &step : onFailure) Step(step);
        }
        for (int i = 0; i < KAVO_BOOT_IMAGE_COUNT; ++i) {
            const KAVO_BOOT_IMAGE &e = UPDTFlashPlan()[i];
            std::printf("plan%d=%s|%s|%u|%u|%llu|%d|%d|%d\n", i, e.szBootName ? e.szBootName : "(none)",
                        e.szPatchName ? e.szPatchName : "(none)", e.ulStart, e.ulSize,
                        static_cast<unsigned long long>(e.ullDataLen), e.nBalance, e.nBlockDelta, e.blPresent);
        }
        Print("repartitioned", repartitioned_);
        return 0;
    }

private:
    bool AddRecord(const std::string &text)
    {
        // NAME:BASE:SIZE:DATALEN, the name may hold anything but the last three colons.
        std::vector<std::string> fields;
        std::string rest = text;
        for (int k = 0; k < 3; ++k) {
            const auto colon = rest.rfind(':');
            if (colon == std::string::npos) return false;
            fields.insert(fields.begin(), rest.substr(colon + 1));
            rest.resize(colon);
        }
        UPDT_FIS_PART part{};
        std::memcpy(part.szName, rest.data(), std::min(rest.size(), sizeof part.szName));
        part.ulFlashBase = static_cast<uint32_t>(Number(fields[0]));
        part.ulSize = static_cast<uint32_t>(Number(fields[1]));
        part.ulDataLen = static_cast<uint32_t>(Number(fields[2]));
        records_.push_back(part);
        return true;
    }

    bool Rename(const std::string &text)
    {
        const auto first = text.find(':'), second = text.find(':', first + 1);
        if (second == std::string::npos) return false;
        const long i = Number(text.substr(0, first));
        if (i < 0 || i >= KAVO_BOOT_IMAGE_COUNT) return false;
        planNames_.push_back(text.substr(first + 1, second - first - 1));
        planNames_.push_back(text.substr(second + 1));
        UPDTFlashPlan()[i].szBootName = planNames_[planNames_.size() - 2].c_str();
        UPDTFlashPlan()[i].szPatchName = planNames_.back().c_str();
        return true;
    }

    int Step(const std::string &step)
    {
        const std::string name = step.substr(0, step.find('='));
        const std::string arg = step.find('=') == std::string::npos ? "" : step.substr(step.find('=') + 1);
        const int n = static_cast<int>(records_.size());
        int result = 0;
        if (name == "init") {
            result = UPDTInitPatchInfo(records_.data(), n);
        } else if (name == "backup") {
            result = UPDTBackupOldPartition(records_.data(), n);
        } else if (name == "adjust") {
            result = ErrUPDTAdjustPartitionSize(UPDTFlashPlan(), KAVO_BOOT_IMAGE_COUNT);
        } else if (name == "msys-info") {
            records_.assign(UPDT_MSYS_PARTITIONS, UPDT_FIS_PART{});
            result = UPDTMSysGetPartitionInfo(records_.data());
            if (result < 0) records_.clear();
        } else if (name == "msys-init") {
            result = UPDTMSysInitPatchInfo(records_.data(), n);
        } else if (name == "msys-format") {
            std::vector<int> counts;
            for (std::size_t at = 0; at < arg.size();) {
                const auto comma = arg.find(',', at);
                counts.push_back(static_cast<int>(Number(arg.substr(at, comma - at))));
                at = comma == std::string::npos ? arg.size() : comma + 1;
            }
            result = UPDTMSysFormat(counts.data(), static_cast<int>(counts.size()));
        } else if (name == "msys-patch") {
            result = UPDTMSysDoPatch(records_.data(), n, &repartitioned_);
        } else if (name == "msys-rollback") {
            result = UPDTMSysRollBack(records_.data(), n, repartitioned_);
        } else if (name == "device") {
            const char *szDevice = SzUPDTGetDeviceByName(arg.c_str());
            std::printf("device=%s\n", szDevice ? szDevice : "(none)");
            return szDevice ? 0 : -1;
        } else if (name == "idx") {
            result = GetIdxByName(arg.c_str(), records_.data(), n);
        } else if (name == "reserved") {
            result = UPDTIsReservedFisPart(arg.c_str());
        } else if (name == "info") {
            const auto comma = arg.find(',');
            const int size = comma == std::string::npos ? static_cast<int>(sizeof(mtd_info_user))
                                                        : static_cast<int>(Number(arg.substr(comma + 1)));
            mtd_info_user info{};
            result = KAVOMTDGetDeviceInfo(arg.substr(0, comma).c_str(), &info, size);
            Print("info.size", info.size);
            Print("info.erasesize", info.erasesize);
        } else {
            std::fprintf(stderr, "hw-probe: unknown step %s\n", step.c_str());
            return -1;
        }
        Print(name.c_str(), result);
        return result < 0 ? -1 : 0;
    }

    UPDT_RUN run_{};
    std::vector<std::string> names_, paths_;
    std::vector<UPDT_MTD_DEVICE> table_;
    std::vector<UPDT_FIS_PART> records_;
    std::deque<std::string> planNames_;  // never moves its strings: the plan points into them
    int repartitioned_ = 0;
};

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
        {"flash", [](const Args &args) { return Flash().run(args); }},
    };
    const auto command = argc > 1 ? commands.find(argv[1]) : commands.end();
    if (command == commands.end()) {
        std::fprintf(stderr, "usage: hw-probe COMMAND ARGS...\n");
        return 2;
    }
    return command->second(Args(argv + 2, argv + argc));
}
