// The vendor BIOS flashers a patch carries, for the sandbox: the AMI flasher
// (any name but H2OFFT*) and the Insyde flasher (H2OFFT*), run from the patch
// directory as the updater runs them:
//     ./afulnx_26_64 /s                      information on the installed BIOS
//     ./afulnx_26_64 IMAGE /u                information on the image
//     ./afulnx_26_64 IMAGE /p /b /n /x       flash the image
//     ./H2OFFT-Lx64 IMAGE -BIOS -ALL -N      flash the image
// The installed BIOS is described by the key-value file
// /var/lib/appliance-sandbox/bios.conf:
//     rom_id="305"          its ROM id as the flasher reports it (no key: not reported)
//     flash_status="1 1 0"  exit statuses of the flash runs in turn (runs past the list: 0)
//     query_status="0"      exit status of the information queries
// An image is a key-value file too; its "rom_id" is the id it carries. A flash
// run that ends with status 0 installs the image's id as the BIOS's id.
//
// Like the real flashers they need their driver: the AMI flasher its module
// linked as ./amifldrv_mod.o and /dev/mem; the Insyde flasher ./platform.ini,
// /dev/mem, /dev/isfl and the modules isfl_drv and lfdd_drv loaded (the
// module stand-in's list). Without them it fails with status 1. Every call is
// recorded in the call log under the name it was run by.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "standin.h"
#include "vlibc/keyvalue.h"

namespace {

const std::string kBios = std::string(standin::kStateDir) + "/bios.conf";
const std::string kRuns = std::string(standin::kStateDir) + "/bios.runs";

std::string Value(const std::string &path, const char *szKey, bool *pFound = nullptr)
{
    char szValue[256] = {};
    const int ret = VLIBCFileGetKeyValue(path.c_str(), szKey, szValue, sizeof(szValue), 0);
    if (pFound) *pFound = ret > 0;
    return ret > 0 ? szValue : "";
}

bool CharDevice(const char *szPath, unsigned major, unsigned minor)
{
    struct stat st;
    return stat(szPath, &st) == 0 && S_ISCHR(st.st_mode) && ::major(st.st_rdev) == major &&
           ::minor(st.st_rdev) == minor;
}

bool Exists(const char *szPath)
{
    struct stat st;
    return stat(szPath, &st) == 0;
}

bool ModuleLoaded(const std::string &name)
{
    std::ifstream in(std::string(standin::kStateDir) + "/modules");
    std::string line;
    while (std::getline(in, line)) {
        if (line == name) return true;
    }
    return false;
}

int Fail(const char *szWhat)
{
    std::fprintf(stderr, "%s\n", szWhat);
    return 1;
}

// The next flash run's exit status.
int NextFlashStatus()
{
    int runs = 0;
    std::ifstream(kRuns) >> runs;
    standin::MakeStateDir();
    std::ofstream(kRuns) << ++runs << "\n";
    std::istringstream statuses(Value(kBios, "flash_status"));
    int status = 0;
    for (int i = 0; i < runs; ++i) {
        if (!(statuses >> status)) return 0;
    }
    return status;
}

int Flash(const char *szImage)
{
    if (!Exists(szImage)) return Fail("cannot open the image");
    bool blHasId = false;
    const std::string id = Value(szImage, "rom_id", &blHasId);
    const int status = NextFlashStatus();
    if (status == 0 && blHasId) VLIBCFileSetKeyValue(kBios.c_str(), "rom_id", id.c_str(), "%s=\"%s\"\n");
    std::printf("Flashing %s ... %s\n", szImage, status == 0 ? "done" : "failed");
    return status;
}

int QueryStatus() { return std::atoi(Value(kBios, "query_status").c_str()); }

void PrintId(const char *szLabel, const std::string &path)
{
    bool blHasId = false;
    const std::string id = Value(path, "rom_id", &blHasId);
    if (blHasId) std::printf("%s = %s\n", szLabel, id.c_str());
}

int Ami(const std::vector<std::string> &args)
{
    if (!Exists("amifldrv_mod.o")) return Fail("cannot load the driver amifldrv_mod.o");
    if (!CharDevice("/dev/mem", 1, 1)) return Fail("cannot open /dev/mem");
    if (args == std::vector<std::string>{"/s"}) {
        std::printf("BIOS information\n");
        PrintId("System ROM ID", kBios);
        return QueryStatus();
    }
    if (args.size() == 2 && args[1] == "/u") {
        if (!Exists(args[0].c_str())) return Fail("cannot open the image");
        std::printf("BIOS and image information\n");
        PrintId("System ROM ID", kBios);
        PrintId("ROM File ROM ID", args[0]);
        return QueryStatus();
    }
    if (args.size() == 5 && args[1] == "/p" && args[2] == "/b" && args[3] == "/n" && args[4] == "/x") {
        return Flash(args[0].c_str());
    }
    return Fail("usage: afulnx IMAGE /u | /s | IMAGE /p /b /n /x");
}

int Insyde(const std::vector<std::string> &args)
{
    if (args.size() != 4 || args[1] != "-BIOS" || args[2] != "-ALL" || args[3] != "-N") {
        return Fail("usage: H2OFFT-Lx64 IMAGE -BIOS -ALL -N");
    }
    if (!Exists("platform.ini")) return Fail("cannot read platform.ini");
    if (!CharDevice("/dev/mem", 1, 1) || !CharDevice("/dev/isfl", 100, 0)) return Fail("cannot open the devices");
    if (!ModuleLoaded("isfl_drv") || !ModuleLoaded("lfdd_drv")) return Fail("the drivers are not loaded");
    return Flash(args[0].c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    if (!standin::RecordCall(argv[0], argc, argv)) return 126;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const char *szName = std::strrchr(argv[0], '/');
    szName = szName ? szName + 1 : argv[0];
    return std::strncmp(szName, "H2OFFT", 6) == 0 ? Insyde(args) : Ami(args);
}
