// The customized reason: a refusal for systems too old for the patch, and
// warnings about add-on packages and data volumes the user may accept.
#include "checks/updater_notice.h"

#include <libgen.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "checks/updater_space.h"
#include "checks/updater_upgrade_path.h"
#include "common/updater_report.h"
#include "common/updater_run.h"
#include "common/updater_util.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/keyvalue.h"
#include "vlibc/list.h"
#include "vlibc/raii.h"

namespace {

// Longest value of the strings file, longest joined package list, longest reason.
constexpr int kTextSize = 512;
constexpr int kListTextSize = 2048;
constexpr size_t kReasonMax = 4095;

struct Package {
    const char *szDir;   // directory name under "/var/packages"
    const char *szName;  // shown to the user
};
// Packages that stop working with the new release, in the order they are
// listed. The upgrade path rules (updater_upgrade_path.cpp) test a table of
// their own that differs on purpose: one list in another order, and
// "MinimServer" where this one has "MinumServer".
constexpr Package kIncompatiblePackages[] = {
    {"Symform", "Symform"},
    {"IDrive", "iDrive"},
    {"xCloud", "xCloud"},
    {"WonderBox", "WonderBox"},
    {"elephantdrive", "ElephantDrive"},
    {"XunleiYuanCheng", "Xunlei"},
    {"Zarafa", "Zarafa"},
    {"bittorrentsync", "BitTorrentSync"},
    {"CloudFleet", "CloudFleet"},
    {"MinumServer", "MinumServer"},
};
// Packages the new release never supported.
constexpr Package kNeverSupportedPackages[] = {
    {"Asterisk", "Asterisk"},
    {"LoadBalancer", "LoadBalancer"},
};

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

// A text of the strings file; empty (logged) when missing or too long.
std::string ReadText(const std::string &stringsPath, const char *szKey)
{
    char szText[kTextSize] = "";
    if (VLIBCFileGetKeyValue(stringsPath.c_str(), szKey, szText, sizeof(szText), 0) < 1) {
        VLIBC_LOG_ERR_STATE("Failed to find key ");
        return {};
    }
    return szText;
}

// The text with the label in place of its first "%s". The text is never used
// as a format: anything else in it stays as written.
std::string PlaceLabel(const std::string &text, const std::string &label)
{
    std::string reason = text;
    const size_t at = reason.find("%s");
    if (at != std::string::npos) reason.replace(at, 2, label);
    return reason;
}

void SetReasonKey(const char *szKey, const std::string &value)
{
    if (UPDTReport().setKey(UPDT_CUSTOMIZED_REASON_FILE, szKey, value.c_str(), nullptr) < 0) {
        VLIBC_LOG_ERR_STATE("Failed to set key value ");
    }
}

// Pushes the list item of every enabled package of the table.
template <size_t N>
void CollectEnabled(const Package (&packages)[N], PVLIBSZLIST *ppList)
{
    for (const Package &pkg : packages) {
        const std::string marker = std::string("/var/packages/") + pkg.szDir + "/enabled";
        if (VLIBCFileExist(marker.c_str()) != 1) continue;
        char szItem[256];
        std::snprintf(szItem, sizeof(szItem), "<li style=\"list-style-position: inside;\">%s</li>", pkg.szName);
        if (VLIBCSzListPush(ppList, szItem) < 0) VLIBC_LOG_ERR("Failed to append %s to list", szItem);
    }
}

// The items of a list joined without separator; empty when they do not fit.
std::string JoinItems(const VLIBSZLIST *pList, bool *pblFailed)
{
    char szItems[kListTextSize] = "";
    *pblFailed = VLIBCSzListJoin(pList, "", szItems, sizeof(szItems)) < 0;
    return *pblFailed ? std::string() : std::string(szItems);
}

}  // namespace

int CheckPackageSizeFullVolume()
{
    const UPDT_RUN &run = UPDTRunSettings();
    const std::unique_ptr<char, FreeDeleter> self(strdup(run.szSelfPath));
    if (!self) {
        VLIBC_LOG_ERR("Failed to strdup, err=%m");
        return UPDT_NOTICE_TO_SHOW;
    }
    const std::string patchDir = dirname(self.get());
    const std::string stringsPath = patchDir + "/texts/" + run.szLang + "/strings";
    // Root's own notice of an earlier run goes; another user's file at the
    // name is moved aside, not deleted.
    UPDTReport().remove(UPDT_CUSTOMIZED_REASON_FILE);

    if (VLIBCFileExist(stringsPath.c_str()) != 1) {
        VLIBC_LOG_ERR_STATE("Failed to get strings! %s", stringsPath.c_str());
        return UPDT_NOTICE_TO_SHOW;
    }

    int result = UPDT_OK;
    UPDT_SYS_INFO sys{};
    if (UPDTGetSysInfo("/", &sys, &result) != 0) {
        VLIBC_LOG_ERR("Failed to get system info, errorNum = %d", result);
        VLIBC_LOG_ERR("Failed to parse version to update");
        return UPDT_NOTICE_TO_SHOW;
    }

    // A system too old for the patch may not go on.
    std::string reason;
    if (sys.buildnumber <= UPDT_OLD_RELEASE_LAST_BUILD) {
        VLIBC_LOG_ERR("orgHXRVersion=%d", sys.version);
        const std::string text = ReadText(stringsPath, "not_enough_version");
        char szLabel[128];
        std::snprintf(szLabel, sizeof(szLabel), "%s %s", sys.os_name, UPDTRequiredRelease(sys.version));
        reason = PlaceLabel(text, szLabel);
        UPDTReport().setKey(UPDT_CUSTOMIZED_REASON_FILE, "can_continue", "no", nullptr);
        SetReasonKey("reason", reason);
    }
    if (!reason.empty()) {
        VLIBC_LOG_ERR("Version not enough");
        return UPDT_NOTICE_TO_SHOW;
    }

    // Soft checks: the user may go on after confirming.
    vlibc::UniqueSzList incompatible(VLIBCSzListAlloc(512));
    vlibc::UniqueSzList neverSupported(VLIBCSzListAlloc(512));
    if (!incompatible || !neverSupported) {
        VLIBC_LOG_ERR("Failed to allocate list");
        VLIBC_LOG_ERR("soft check failed");
        return UPDT_NOTICE_TO_SHOW;
    }
    CollectEnabled(kIncompatiblePackages, incompatible.addr());
    CollectEnabled(kNeverSupportedPackages, neverSupported.addr());

    std::string packageText;
    const bool blIncompatible = incompatible.get()->nItem > 0;
    const bool blNeverSupported = neverSupported.get()->nItem > 0;
    if (blIncompatible || blNeverSupported) {
        const std::string incompatibleDesc = ReadText(stringsPath, "incompatible_desc");
        const std::string neverSupportDesc = ReadText(stringsPath, "never_support_desc");
        bool blFailed = false;
        const std::string incompatibleItems = JoinItems(incompatible.get(), &blFailed);
        if (blFailed) VLIBC_LOG_ERR("Failed to dump incompatible list to string");
        const std::string neverSupportItems = JoinItems(neverSupported.get(), &blFailed);
        if (blFailed) VLIBC_LOG_ERR("Failed to dump never_support list to string");
        if (blIncompatible) packageText += incompatibleDesc + incompatibleItems + "<br>";
        if (blNeverSupported) packageText += neverSupportDesc + neverSupportItems + "<br>";
    }

    UPDT_PATCH_INFO patch{};
    if (UPDTGetPatchInfo(patchDir.c_str(), &patch, &result) != 0) {
        VLIBC_LOG_ERR("Failed to get patch info, errorNum = %d", result);
        VLIBC_LOG_ERR("soft check failed");
        return UPDT_NOTICE_TO_SHOW;
    }

    std::string volumeText;
    if (UPDTCheckDataVolumeRoom(patch.packageextractsize, "CheckPackageSizeFullVolume") != UPDT_VOLUME_ROOM_OK) {
        volumeText = ReadText(stringsPath, "full_volume_desc");
    }

    if (!packageText.empty() || !volumeText.empty()) {
        const std::string confirm = ReadText(stringsPath, "confirm_continue");
        reason = (packageText + volumeText + "<br>" + confirm).substr(0, kReasonMax);
    }
    SetReasonKey("can_continue", "yes");
    SetReasonKey("reason", reason);

    if (reason.empty()) return UPDT_OK;
    VLIBC_LOG_ERR("Inform user or block update flow");
    return UPDT_NOTICE_TO_SHOW;
}
