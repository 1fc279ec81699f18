// Raw flash boards for the flash update tests: the board the device layer
// answers, the records and device table a caller hands the operations, and
// the plan the probe prints.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/hw/hw_sandbox.h"
#include "sandbox.h"

namespace flash_test {

// Bytes that differ from one offset to the next, so that a misplaced write shows.
inline std::string Pattern(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761U + 1;
    for (char &c : bytes) {
        x = x * 1103515245U + 12345U;
        c = static_cast<char>(x >> 16);
    }
    return bytes;
}

inline std::string Slice(const std::string &flash, const sandbox::FlashPartition &p)
{
    return flash.substr(p.offset, p.size);
}

// The board with its flash written up to the end of the last partition.
inline sandbox::Board Board(std::vector<sandbox::FlashPartition> partitions, uint64_t flashSize, uint32_t erase,
                            bool msys)
{
    sandbox::Board b;
    b.flashSize = flashSize;
    b.eraseSize = erase;
    b.msys = msys;
    b.partitions = std::move(partitions);
    uint64_t end = 0;
    for (const auto &p : b.partitions) end = std::max(end, p.offset + p.size);
    b.flash = Pattern(end, 7);
    return b;
}

inline sandbox::Appliance FlashAppliance(const sandbox::Board &board)
{
    sandbox::Appliance a = hw_test::WithControlDevice();
    a.board = board;
    return a;
}

// "--device NAME=/dev/mtd<n>" for every partition of the board.
inline std::vector<std::string> Devices(const sandbox::Board &board)
{
    std::vector<std::string> args;
    for (std::size_t n = 0; n < board.partitions.size(); ++n)
        args.insert(args.end(), {"--device", board.partitions[n].name + "=/dev/mtd" + std::to_string(n)});
    return args;
}

// "--record NAME:BASE:SIZE:DATALEN" for every partition of the board: the FIS directory.
inline std::vector<std::string> Records(const std::vector<sandbox::FlashPartition> &partitions)
{
    std::vector<std::string> args;
    for (const auto &p : partitions) {
        args.insert(args.end(), {"--record", p.name + ":" + std::to_string(p.offset) + ":" + std::to_string(p.size) +
                                                 ":" + std::to_string(p.dataLength)});
    }
    return args;
}

inline std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct PlanEntry {
    std::string partition, image;
    uint64_t start = 0, size = 0, dataLength = 0;
    int balance = 0, delta = 0, write = 0;
    bool operator==(const PlanEntry &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const PlanEntry &e)
{
    return out << e.partition << "|" << e.image << " start=" << e.start << " size=" << e.size
               << " datalen=" << e.dataLength << " balance=" << e.balance << " delta=" << e.delta
               << " write=" << e.write;
}

// The plan the probe printed after its steps.
inline std::vector<PlanEntry> Plan(const hw_test::ProbeRun &run)
{
    std::vector<PlanEntry> plan;
    for (int i = 0; i < 8; ++i) {
        std::istringstream fields(run["plan" + std::to_string(i)]);
        PlanEntry e;
        std::string field;
        std::vector<std::string> f;
        while (std::getline(fields, field, '|')) f.push_back(field);
        if (f.size() != 8) return {};
        e.partition = f[0];
        e.image = f[1];
        e.start = std::stoull(f[2]);
        e.size = std::stoull(f[3]);
        e.dataLength = std::stoull(f[4]);
        e.balance = std::stoi(f[5]);
        e.delta = std::stoi(f[6]);
        e.write = std::stoi(f[7]);
        plan.push_back(e);
    }
    return plan;
}

inline size_t Writes(const sandbox::Sandbox &box)
{
    size_t n = 0;
    for (const auto &r : box.deviceRequests()) n += r.request == "write";
    return n;
}

}  // namespace flash_test
