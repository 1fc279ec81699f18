// Upgrade path rules: whether the patch may be applied over the installed system.
#pragma once

#include "common/updater_util.h"

// Installed builds up to this one must first install an intermediate release.
inline constexpr int UPDT_OLD_RELEASE_LAST_BUILD = 5564;
// Installed builds up to this one are refused while an unsupported package is enabled.
inline constexpr int UPDT_UNSUPPORTED_PKG_LAST_BUILD = 7277;

// The release a system of this version (major * 100 + minor % 100) must
// install first when it is too old for a direct upgrade: "2.1", "4.3", "5.0"
// or "5.2-5565".
const char *UPDTRequiredRelease(int version);

// 0 when the upgrade from pSys to pPatch may proceed (the history log gets a
// line naming both versions); -1 otherwise with *pResult set to
// UPDT_ERR_BUILD_NOT_NEWER, UPDT_ERR_MAJOR_VERSION (also when out of memory)
// or UPDT_ERR_UPGRADE_REFUSED (the reason written as "extramsg" to the
// message file). With blNetInstall the release
// and package rules are skipped; with either flag a patch of the same build is
// accepted.
int UPDTCheckUpgradePath(const UPDT_SYS_INFO *pSys, const UPDT_PATCH_INFO *pPatch, int blNetInstall, int blSameBuild,
                         int *pResult);
