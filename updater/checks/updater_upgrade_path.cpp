#include "checks/updater_upgrade_path.h"

#include <cstdio>

#include "common/updater_paths.h"
#include "common/updater_report.h"
#include "updater/result.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/keyvalue.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"

namespace {

constexpr const char kMessageFormat[] = "%s=\"%s\"\n";

// Add-on packages that stop working after the upgrade, in the order the
// notice names them. A package is enabled while its marker is a regular file.
// The incompatible-package notice (updater_notice.cpp) has tables of its own
// that differ on purpose: another order, the two never-supported packages in
// a list of their own, and "MinumServer" where this one has "MinimServer".
struct UnsupportedPackage {
    const char *szMarker;
    const char *szName;
};
constexpr UnsupportedPackage kUnsupportedPackages[] = {
    {"/var/packages/Symform/enabled", "Symform"},
    {"/var/packages/IDrive/enabled", "iDrive"},
    {"/var/packages/xCloud/enabled", "xCloud"},
    {"/var/packages/WonderBox/enabled", "WonderBox"},
    {"/var/packages/elephantdrive/enabled", "ElephantDrive"},
    {"/var/packages/XunleiYuanCheng/enabled", "Xunlei"},
    {"/var/packages/Zarafa/enabled", "Zarafa"},
    {"/var/packages/bittorrentsync/enabled", "BitTorrentSync"},
    {"/var/packages/CloudFleet/enabled", "CloudFleet"},
    {"/var/packages/MinimServer/enabled", "MinimServer"},
    {"/var/packages/LoadBalancer/enabled", "LoadBalancer"},
    {"/var/packages/Asterisk/enabled", "Asterisk"},
};

constexpr const char kUnsupportedPrefix[] =
    "<span style=\"color:red\">The following installed packages are not supported in HXR 6.0. You must "
    "uninstall/disable the packages below before upgrading to HXR 6.0.</span><br><br>";
constexpr int kNoticeSize = 1024;
static_assert(sizeof(kUnsupportedPrefix) - 1 == 176);

// Pushes the display name of every enabled unsupported package; a name that
// cannot be stored is left out.
void CollectUnsupportedPackages(PVLIBSZLIST *ppList)
{
    for (const UnsupportedPackage &pkg : kUnsupportedPackages) {
        if (VLIBCFileExist(pkg.szMarker) != 1) continue;
        if (VLIBCSzListPush(ppList, pkg.szName) < 0) VLIBC_LOG_ERR("Failed to append %s to list", pkg.szName);
    }
}

// Writes the notice naming the packages: the prefix, then the names joined
// with "<br>", as many whole names as fit. A failed write is not reported.
void WriteUnsupportedNotice(const VLIBSZLIST *pList)
{
    char notice[kNoticeSize] = {};
    std::snprintf(notice, sizeof(notice), "%s", kUnsupportedPrefix);
    constexpr int cbPrefix = sizeof(kUnsupportedPrefix) - 1;
    if (VLIBCSzListJoin(pList, "<br>", notice + cbPrefix, kNoticeSize - cbPrefix) < 0) {
        VLIBC_LOG_ERR("Failed to dump list to string");
    }
    UPDTReport().setKey(UPDT_MESSAGE_FILE, "extramsg", notice, kMessageFormat);
}

void AppendUpgradeHistory(const UPDT_SYS_INFO *pSys, const UPDT_PATCH_INFO *pPatch)
{
    char line[1024];
    if (pSys->productversion[0] == '\0') {
        std::snprintf(line, sizeof(line), "Upgrade from version %d.%d.%d.%d to version %s.%d", pSys->major, pSys->minor,
                      pSys->buildphase, pSys->buildnumber, pPatch->productversion, pPatch->buildnumber);
    } else {
        std::snprintf(line, sizeof(line), "Upgrade from version %s.%d to version %s.%d", pSys->productversion,
                      pSys->buildnumber, pPatch->productversion, pPatch->buildnumber);
    }
    UPDTReport().history(line);
}

}  // namespace

const char *UPDTRequiredRelease(int version)
{
    if (version <= 200) return "2.1";
    if (version <= 402) return "4.3";
    if (version <= 499) return "5.0";
    return "5.2-5565";
}

int UPDTCheckUpgradePath(const UPDT_SYS_INFO *pSys, const UPDT_PATCH_INFO *pPatch, int blNetInstall, int blSameBuild,
                         int *pResult)
{
    if (pSys == nullptr || pPatch == nullptr || pResult == nullptr) {
        VLIBC_LOG_ERR("bad parameters");
        return -1;
    }

    PVLIBSZLIST pList = VLIBCSzListAlloc(512);
    if (pList == nullptr) {
        VLIBC_LOG_ERR("Failed to allocate list");
        *pResult = UPDT_ERR_MAJOR_VERSION;
        return -1;
    }
    vlibc::ScopeGuard freeList([&pList] { VLIBCSzListFree(pList); });

    if (pSys->major < 2 || pPatch->major < 2) {
        VLIBC_LOG_ERR("orgMajorVersion=%d, patch version: %d", pSys->major, pPatch->major);
        *pResult = UPDT_ERR_MAJOR_VERSION;
        return -1;
    }

    if (!blNetInstall) {
        if (pSys->buildnumber <= UPDT_OLD_RELEASE_LAST_BUILD) {
            VLIBC_LOG_ERR("orgHXRVersion=%d", pSys->version);
            char szMessage[64];
            std::snprintf(szMessage, sizeof(szMessage), "Please upgrade to HXR %s first.",
                          UPDTRequiredRelease(pSys->version));
            if (UPDTReport().setKey(UPDT_MESSAGE_FILE, "extramsg", szMessage, kMessageFormat) < 0) {
                VLIBC_LOG_ERR_STATE("Failed to VLIBCFileSetKeyValue");
            }
            *pResult = UPDT_ERR_UPGRADE_REFUSED;
            return -1;
        }
        if (pSys->buildnumber <= UPDT_UNSUPPORTED_PKG_LAST_BUILD) {
            CollectUnsupportedPackages(&pList);
            if (pList->nItem > 0) {
                WriteUnsupportedNotice(pList);
                *pResult = UPDT_ERR_UPGRADE_REFUSED;
                return -1;
            }
        }
    }

    // Without a flag only a newer build is accepted; either flag also accepts the same build.
    const bool sameBuildAccepted = blNetInstall || blSameBuild;
    VLIBC_LOG_ERR("orgBuildNumber = %d, newBuildNumber=%d", pSys->buildnumber, pPatch->buildnumber);
    const bool newEnough = sameBuildAccepted ? pSys->buildnumber <= pPatch->buildnumber
                                             : pSys->buildnumber < pPatch->buildnumber;
    if (!newEnough) {
        *pResult = UPDT_ERR_BUILD_NOT_NEWER;
        return -1;
    }

    AppendUpgradeHistory(pSys, pPatch);
    return 0;
}
