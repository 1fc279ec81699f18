// The appliance's key-value reader program as the sandbox provides it.
#include <gtest/gtest.h>

#include <string>

#include "sandbox.h"

namespace {

// One invocation: the arguments after the program, and its expected exit status and output.
struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *out;
};

TEST(GetKeyValueStandIn, PrintsTheValueOfAKey)
{
    sandbox::Appliance a;
    // Keys may hold spaces; one value is quoted, one bare after "=" with no spaces, and one is
    // empty. Quotes are dropped from the printed value.
    a.files["/work/old_bios_ver"] = "System ROM ID = \"0123\"\nROM File ROM ID=77\nempty=\n";
    sandbox::Patch patch;
    patch.withUpdater = false;
    patch.dir = "/work/patch";
    sandbox::Sandbox sb(a, patch);
    const Case cases[] = {
        {"QuotedValueRelativeFile", {"old_bios_ver", "System ROM ID"}, 0, "0123\n"},
        {"PlainValue", {"/work/old_bios_ver", "ROM File ROM ID"}, 0, "77\n"},
        {"KeyWithoutValue", {"old_bios_ver", "empty"}, 1, ""},
        {"MissingKey", {"old_bios_ver", "none"}, 1, ""},
        {"MissingFile", {"/work/none", "System ROM ID"}, 1, ""},
        {"WrongCommandLine", {"old_bios_ver"}, 2, ""},
    };
    // Every case runs in /work, so "old_bios_ver" resolves there. An empty value fails with 1 like
    // a missing key or file, and a wrong argument count exits 2.
    for (const auto &c : cases) {
        std::vector<std::string> argv = {"/bin/get_key_value"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        sandbox::RunOptions options;
        options.cwd = "/work";
        const sandbox::RunResult run = sb.runCommand(argv, options);
        EXPECT_EQ(run.exitStatus, c.status) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.name;
    }
}

}  // namespace
