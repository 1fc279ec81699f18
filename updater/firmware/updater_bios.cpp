// The BIOS upgrade with the AMI flasher (legacy boot-loader layout) or the
// Insyde flasher (EFI layout). The flashers and their queries run from the
// patch directory (the working directory they inherit) with argument vectors;
// a query's output goes to its scratch file by a redirection made in code.
// The log lines name the commands as people know them from the shell.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/updater_execute.h"
#include "common/updater_fs.h"
#include "common/updater_run.h"
#include "common/updater_util.h"
#include "firmware/updater_bios.h"
#include "firmware/updater_verify.h"
#include "kavo/aha.h"
#include "vlibc/child.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/proc.h"
#include "vlibc/support.h"

namespace {

// AMI driver builds for 64-bit kernels, by the release they were built for.
// The release is matched as a substring, in this order.
struct AmiDriver {
    const char *szRelease;
    const char *szModule;
};
constexpr AmiDriver kAmiDrivers64[] = {
    {"2.6.32", "amifldrv_mod64_2_6_32.o"},   {"3.2.11", "amifldrv_mod64_3_2_11.o"},
    {"3.2.40", "amifldrv_mod64_3_2_40.o"},   {"3.10.35", "amifldrv_mod64_3_10_35.o"},
    {"3.10.77", "amifldrv_mod64_3_10_77.o"},
};

// Insyde driver modules: the builds for release 3.2.40 and for any other,
// both loaded from the system copies named like the generic builds.
constexpr const char *kInsydeRelease = "3.2.40";
constexpr const char *kIsflModule = "isfl_drv_x64.ko";
constexpr const char *kLfddModule = "lfdd_drv.ko";
constexpr const char *kIsflModule3240 = "isfl_drv_x64_3_2_40.ko";
constexpr const char *kLfddModule3240 = "lfdd_drv_3_2_40.ko";
constexpr const char *kIsflName = "isfl_drv";
constexpr const char *kLfddName = "lfdd_drv";

// Keys of the AMI flasher's information output.
constexpr const char *kOldRomIdKey = "System ROM ID";
constexpr const char *kNewRomIdKey = "ROM File ROM ID";

// ROM ids: the hundreds name the BIOS family; family 1 takes its own image.
constexpr int kFamily1First = 100;
constexpr int kFamily1Last = 199;

// Builds up to this one of these models time out on the flash in a network
// installation; their BIOS is not upgraded there.
constexpr int kSkipLastBuild = 2378;
constexpr const char *kSkipModels[] = {"veltrana_bromolow_nr5512qv+", "veltrana_bromolow_nr8820qv+"};

// Exit statuses of the Insyde flasher that mean the flash went through.
constexpr int kInsydeSuccess[] = {0, 5, 7};

std::string SystemModule(const char *szModule) { return UPDTJoinPath(UPDT_MODULE_DIR, szModule); }

// The flashers and their drivers must be regular files (a link is followed):
// the library's answer, not the driver's "something stands there".
bool IsFile(const char *szPath) { return VLIBCFileExist(szPath) == 1; }

// Creates a character device unless something is at the path already.
// 0, or the error number.
int MakeCharDevice(const char *szPath, unsigned major, unsigned minor)
{
    constexpr mode_t kMode = 0640;
    if (mknod(szPath, S_IFCHR | kMode, makedev(major, minor)) != 0) return errno == EEXIST ? 0 : errno;
    // Not narrowed by the umask.
    chmod(szPath, kMode);
    return 0;
}

// Runs a flasher query from the patch directory with its output in a new
// file of that name: what was there is removed first, so that a link or FIFO
// the patch carries under the name is never written through. The exit status
// as UPDTRunTo gives it.
template <typename... Args>
int Query(const char *szOut, const char *szFlasher, Args... args)
{
    unlink(szOut);
    return UPDTRunTo(szOut, VLIBC_OUT_TRUNCATE, szFlasher, args...);
}

// Reads a key of a flasher's information file with the platform's key reader
// into the line buffer: at most its first 7 characters. Without output the
// buffer keeps what it held. False when the reader cannot be started.
bool ReadRomIdLine(const char *szInfoFile, const char *szKey, char (&szLine)[8])
{
    const vlibc::PipeStream pipe(VLIBCPopen(UPDT_GET_KEY_VALUE, "r", szInfoFile, szKey, nullptr));
    if (!pipe) return false;
    UPDTRomIdRead(pipe.get(), szLine);
    return true;
}

// A ROM id: the decimal number the line begins with, 0 when it begins with none.
int RomId(const char *szLine) { return static_cast<int>(std::strtol(szLine, nullptr, 10)); }

bool IsFamily1(int romId) { return romId >= kFamily1First && romId <= kFamily1Last; }

// In a network installation, builds up to kSkipLastBuild of two models are
// left alone. A system record that cannot be read does not skip.
bool SkipInNetworkInstall(bool blNetInstall)
{
    if (!blNetInstall) return false;
    UPDT_SYS_INFO info = {};
    int code = 0;
    if (UPDTGetSysInfo("/", &info, &code) != 0 || info.buildnumber > kSkipLastBuild) return false;
    for (const char *szModel : kSkipModels) {
        if (std::strcmp(info.unique, szModel) == 0) return true;
    }
    return false;
}

// Picks the AMI flasher and driver for the kernel and checks that the patch
// carries them (making the generic 64-bit driver a link to the system's copy
// when there is one). The flasher and driver names, or false (logged).
bool SelectAmiFiles(const utsname &uts, const char **pszFlasher, const char **pszDriver)
{
    if (std::strstr(uts.machine, "x86_64") == nullptr) {
        if (!IsFile(UPDT_BIOS_IMAGE) || !IsFile(UPDT_AMI_DRIVER_32) || !IsFile(UPDT_AMI_FLASHER_32)) {
            VLIBC_LOG_ERR("Bios upgrade needed file is not exist");
            return false;
        }
        *pszFlasher = UPDT_AMI_FLASHER_32;
        *pszDriver = UPDT_AMI_DRIVER_32;
        return true;
    }

    VLIBC_LOG_ERR("Kernel Version: %s\n", uts.release);
    *pszFlasher = UPDT_AMI_FLASHER_64;
    for (const AmiDriver &driver : kAmiDrivers64) {
        if (std::strstr(uts.release, driver.szRelease) == nullptr) continue;
        if (!IsFile(UPDT_BIOS_IMAGE) || !IsFile(driver.szModule) || !IsFile(UPDT_AMI_FLASHER_64)) {
            VLIBC_LOG_ERR("Bios upgrade needed file is not exist for %s", uts.release);
            return false;
        }
        *pszDriver = driver.szModule;
        return true;
    }

    // Another release: the generic build, or better the system's own driver.
    if (!IsFile(UPDT_BIOS_IMAGE) || !IsFile(UPDT_AMI_FLASHER_64)) {
        VLIBC_LOG_ERR("Bios upgrade needed file is not exist for %s", uts.release);
        return false;
    }
    const std::string systemDriver = SystemModule(UPDT_AMI_DRIVER_LINK);
    if (IsFile(systemDriver.c_str())) {
        unlink(UPDT_AMI_DRIVER_64);
        if (symlink(systemDriver.c_str(), UPDT_AMI_DRIVER_64) != 0) {
            VLIBC_LOG_ERR("fail to link bios module");
            return false;
        }
    } else if (!IsFile(UPDT_AMI_DRIVER_64)) {
        VLIBC_LOG_ERR("Bios upgrade needed kernel module is not exist [%s]", UPDT_AMI_DRIVER_64);
        return false;
    }
    *pszDriver = UPDT_AMI_DRIVER_64;
    return true;
}

// The AMI path up to the flash. On a high-availability pair the start notice
// comes first; its lock stays in *ppLock for the end notice.
int AmiUpgrade(bool blNetInstall, FILE **ppLock)
{
    if (VLIBCSupportDualHead() && KAVOAHABiosUpgradeStart(ppLock) < 0) {
        VLIBC_LOG_ERR("Failed to notify ha mgr of bios upgrade start");
        return -1;
    }
    if (const int err = MakeCharDevice(UPDT_DEV_MEM, 1, 1); err != 0) {
        VLIBC_LOG_ERR("fail to mknod /dev/mem, errno=%d", err);
        return -1;
    }
    utsname uts = {};
    if (uname(&uts) != 0) {
        VLIBC_LOG_ERR("fail to get architecture type");
        return -1;
    }
    const char *szFlasher = nullptr;
    const char *szDriver = nullptr;
    if (!SelectAmiFiles(uts, &szFlasher, &szDriver)) return -1;

    // The flasher loads its driver by this name.
    struct stat st;
    if (lstat(UPDT_AMI_DRIVER_LINK, &st) == 0) unlink(UPDT_AMI_DRIVER_LINK);
    if (symlink(szDriver, UPDT_AMI_DRIVER_LINK) != 0) {
        VLIBC_LOG_ERR("fail to rename bios module");
        return -1;
    }

    const std::string flasher = std::string("./") + szFlasher;
    // One line buffer for both ids: an image query without output leaves the
    // installed id in it, and then there is nothing to do.
    char szLine[8] = {};
    if (Query(UPDT_OLD_BIOS_VER, flasher.c_str(), "/s") != 0 ||
        !ReadRomIdLine(UPDT_OLD_BIOS_VER, kOldRomIdKey, szLine)) {
        VLIBC_LOG_ERR("failed to get old BIOS version");
        return -1;
    }
    const int oldId = RomId(szLine);

    if (IsFamily1(oldId)) {
        if (!IsFile(UPDT_BIOS_FAMILY1_IMAGE)) {
            VLIBC_LOG_ERR("Bios upgrade needed file is not exist");
            return -1;
        }
        if (rename(UPDT_BIOS_FAMILY1_IMAGE, UPDT_BIOS_IMAGE) != 0) {
            VLIBC_LOG_ERR("fail to rename bios image");
            return -1;
        }
    }

    if (Query(UPDT_NEW_BIOS_VER, flasher.c_str(), UPDT_BIOS_IMAGE, "/u") != 0 ||
        !ReadRomIdLine(UPDT_NEW_BIOS_VER, kNewRomIdKey, szLine)) {
        VLIBC_LOG_ERR("failed to get new BIOS version");
        return -1;
    }
    const int newId = RomId(szLine);

    if (newId / 100 != oldId / 100) {
        VLIBC_LOG_ERR("Platform is not matched, don't upgrade BIOS!! old bios %d, new bios %d", oldId, newId);
        return -1;
    }
    if (oldId >= newId) return 0;
    if (!IsFamily1(oldId) && SkipInNetworkInstall(blNetInstall)) {
        VLIBC_LOG_ERR("Skip BIOS upgrade, this version will cause Pendrel timeout");
        return -1;
    }

    int status = -1;
    for (int run = 0; run < UPDT_BIOS_FLASH_RUNS && status != 0; ++run) {
        status = UPDTRun(flasher.c_str(), UPDT_BIOS_IMAGE, "/p", "/b", "/n", "/x");
    }
    if (status != 0) {
        VLIBC_LOG_ERR("fail execute %s %s", szFlasher, UPDT_BIOS_IMAGE);
        return -1;
    }
    VLIBC_LOG_ERR("BIOS upgrade finished!");
    return 1;
}

// Fills the system copies of the Insyde modules from the patch. False (logged) on failure.
bool CopyInsydeModules(const utsname &uts, const std::string &isfl, const std::string &lfdd)
{
    const char *szIsfl = kIsflModule3240;
    const char *szLfdd = kLfddModule3240;
    if (std::strstr(uts.release, kInsydeRelease) == nullptr) {
        VLIBC_LOG_ERR("Can't find correct isfl and lfdd driver, insert current isfl and lfdd");
        szIsfl = kIsflModule;
        szLfdd = kLfddModule;
    }
    // cp runs from "/": the sources are named by the full path.
    char szCwd[4096];
    if (getcwd(szCwd, sizeof(szCwd)) == nullptr ||
        VLIBCExec("/bin/cp", UPDTJoinPath(szCwd, szIsfl).c_str(), isfl.c_str(), nullptr, nullptr) != 0 ||
        VLIBCExec("/bin/cp", UPDTJoinPath(szCwd, szLfdd).c_str(), lfdd.c_str(), nullptr, nullptr) != 0) {
        VLIBC_LOG_ERR("driver module copy fail");
        return false;
    }
    return true;
}

// The Insyde path up to the flash; the caller unloads the modules.
int InsydeUpgrade()
{
    utsname uts = {};
    if (uname(&uts) != 0) {
        VLIBC_LOG_ERR("fail to get architecture type");
        return -1;
    }
    const std::string isfl = SystemModule(kIsflModule);
    const std::string lfdd = SystemModule(kLfddModule);
    if ((!IsFile(isfl.c_str()) || !IsFile(lfdd.c_str())) && !CopyInsydeModules(uts, isfl, lfdd)) return -1;
    if (!IsFile(UPDT_INSYDE_CONFIG) || !IsFile(UPDT_INSYDE_FLASHER) || !IsFile(isfl.c_str()) || !IsFile(lfdd.c_str())) {
        VLIBC_LOG_ERR("Bios upgrade needed file is not exist");
        return -1;
    }
    if (const int err = MakeCharDevice(UPDT_DEV_MEM, 1, 1); err != 0) {
        VLIBC_LOG_ERR("fail to mknod /dev/mem, errno=%d", err);
        return -1;
    }
    if (const int err = MakeCharDevice(UPDT_DEV_ISFL, 100, 0); err != 0) {
        VLIBC_LOG_ERR("fail to mknod /dev/isfl, errno=%d", err);
        return -1;
    }
    if (VLIBCExec(UPDT_INSMOD, isfl.c_str(), nullptr, nullptr, nullptr) != 0 ||
        VLIBCExec(UPDT_INSMOD, lfdd.c_str(), nullptr, nullptr, nullptr) != 0) {
        VLIBC_LOG_ERR("insert module failed!");
        return -1;
    }

    const std::string flasher = std::string("./") + UPDT_INSYDE_FLASHER;
    const int status = UPDTRun(flasher.c_str(), UPDT_BIOS_IMAGE, "-BIOS", "-ALL", "-N");
    for (const int success : kInsydeSuccess) {
        if (status == success) return 0;
    }
    VLIBC_ERR_SET(ERR_SYSTEM);
    VLIBC_LOG_ERR("%s failed!", (flasher + " " + UPDT_BIOS_IMAGE + " -BIOS -ALL -N").c_str());
    return -1;
}

}  // namespace

int UPDTRomIdRead(std::FILE *pOutput, char (&szLine)[8])
{
    VLIBCProcFgets(szLine, sizeof(szLine), pOutput);
    return RomId(szLine);
}

int UPDTBiosUpgradeInsyde()
{
    const int result = InsydeUpgrade();
    // Unloaded whatever happened; a module that is not loaded is no failure here.
    VLIBCExec(UPDT_RMMOD, kIsflName, nullptr, nullptr, nullptr);
    VLIBCExec(UPDT_RMMOD, kLfddName, nullptr, nullptr, nullptr);
    return result;
}

int UPDTBiosUpgrade()
{
    // Never set under the job option, which runs before the network-install test.
    const bool blNetInstall = UPDTRunSettings().blNetInstall != 0;
    FILE *pLock = nullptr;
    const int result = UPDTIsEfiBoot() ? UPDTBiosUpgradeInsyde() : AmiUpgrade(blNetInstall, &pLock);

    unlink(UPDT_OLD_BIOS_VER);
    unlink(UPDT_NEW_BIOS_VER);
    // Also after the Insyde path, which sends no start notice.
    if (VLIBCSupportDualHead() && KAVOAHABiosUpgradeEnd(&pLock) < 0) {
        VLIBC_LOG_ERR("Failed to notify ha mgr of bios upgrade end");
    }
    return result;
}
