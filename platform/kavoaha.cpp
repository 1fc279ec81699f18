// The HA manager's command-line tool, for the sandbox:
//     kavoaha --bios-upgrade-start | --bios-upgrade-end
//     kavoaha --set_all_expander_HB_timer SECONDS
// What the HA manager does with these is its own; the stand-in only answers:
// status 0, or 1 for an option listed in the "fail" key of
// /var/lib/appliance-sandbox/kavoaha.conf (for example fail="--bios-upgrade-end").
// 2 for any other command line. Every call is recorded in the call log under
// the name it was run by.
#include <cstdio>
#include <sstream>
#include <string>

#include "standin.h"
#include "vlibc/keyvalue.h"

namespace {

bool Fails(const std::string &option)
{
    const std::string conf = std::string(standin::kStateDir) + "/kavoaha.conf";
    char szFail[512] = {};
    if (VLIBCFileGetKeyValue(conf.c_str(), "fail", szFail, sizeof(szFail), 0) <= 0) return false;
    std::istringstream words(szFail);
    std::string word;
    while (words >> word) {
        if (word == option) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!standin::RecordCall(argv[0], argc, argv)) return 126;
    const std::string option = argc > 1 ? argv[1] : "";
    const bool blKnown = (argc == 2 && (option == "--bios-upgrade-start" || option == "--bios-upgrade-end")) ||
                         (argc == 3 && option == "--set_all_expander_HB_timer");
    if (!blKnown) {
        std::fprintf(stderr,
                     "usage: kavoaha --bios-upgrade-start | --bios-upgrade-end | "
                     "--set_all_expander_HB_timer SECONDS\n");
        return 2;
    }
    return Fails(option) ? 1 : 0;
}
