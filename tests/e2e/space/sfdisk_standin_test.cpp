// The partition tool's stand-in in the sandbox: for "-l -uS -N<n> /dev/<disk>"
// it prints partition n's line of the table the test describes, and fails as
// the tool does for a disk or partition it does not know.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sandbox.h"
#include "support/case_name.h"

namespace {

constexpr const char *kTool = "/sbin/sfdisk";

// The sda3 line is separated by tabs, and the LineKeptAsWritten case expects it printed byte for
// byte, not respaced.
const std::string kSda1 = "/dev/sda1   2048  4982527  4980480  fd  Linux raid autodetect";
const std::string kSda3 = "/dev/sda3\t9176832\t17176831\t8000000\tfd\tLinux raid autodetect";
const std::string kNvme1 = "/dev/nvme0n1p1 2048 4982527 4980480 83 Linux";

// args follow the tool path on the command line; out is the exact stdout expected.
struct Case {
    const char *name;
    std::vector<std::string> args;
    int exitStatus;
    std::string out;
};

// Makes gtest show a failing case by its name rather than dumping the struct's bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class SfdiskStandIn : public ::testing::TestWithParam<Case> {
protected:
    static sandbox::Appliance Appliance()
    {
        sandbox::Appliance a;
        // The sda table has three partitions, so -N4 on it is the unknown-partition case.
        a.files["/var/lib/appliance-sandbox/partitions/sda"] =
            kSda1 + "\n/dev/sda2   4982528  9176831  4194304  82  Linux swap\n" + kSda3 + "\n";
        a.files["/var/lib/appliance-sandbox/partitions/nvme0n1"] = kNvme1 + "\n";
        return a;
    }
};

TEST_P(SfdiskStandIn, PrintsTheDescribedPartition)
{
    sandbox::Patch patch;
    patch.withUpdater = false;
    sandbox::Sandbox sb(Appliance(), patch);
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const sandbox::RunResult r = sb.runCommand(argv);
    EXPECT_EQ(r.exitStatus, GetParam().exitStatus) << r.err;
    EXPECT_EQ(r.out, GetParam().out);
    // stderr must be empty exactly when the expected status is success.
    EXPECT_EQ(r.err.empty(), GetParam().exitStatus == 0) << r.err;
}

// Exit status 1 is expected for an unknown disk or partition, and 2 for any command line outside
// "-l -uS -N<n> /dev/<disk>".
INSTANTIATE_TEST_SUITE_P(
    Cases, SfdiskStandIn,
    ::testing::Values(Case{"FirstPartition", {"-l", "-uS", "-N1", "/dev/sda"}, 0, kSda1 + "\n"},
                      Case{"LineKeptAsWritten", {"-l", "-uS", "-N3", "/dev/sda"}, 0, kSda3 + "\n"},
                      Case{"DigitEndedDiskName", {"-l", "-uS", "-N1", "/dev/nvme0n1"}, 0, kNvme1 + "\n"},
                      Case{"NoSuchPartition", {"-l", "-uS", "-N4", "/dev/sda"}, 1, ""},
                      Case{"NoSuchDisk", {"-l", "-uS", "-N1", "/dev/sdb"}, 1, ""},
                      Case{"OtherCommandLine", {"-l", "/dev/sda"}, 2, ""},
                      Case{"PartitionNotANumber", {"-l", "-uS", "-Nx", "/dev/sda"}, 2, ""},
                      Case{"DiskOutsideDev", {"-l", "-uS", "-N1", "sda"}, 2, ""}),
    CaseName());

}  // namespace
