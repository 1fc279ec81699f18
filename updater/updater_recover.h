// Questions other programs ask before they rely on a patch: is the recover
// patch on a system root intact, and may a patch go over the system on the disks.
#pragma once

#include "updater_util.h"

// Where an update run keeps the recover patch below a system root.
inline constexpr const char *UPDT_RECOVER_PATCH_SUBDIR = "/.kavo/patch";

// UPDT_OK when the recover patch below szRoot verifies against its manifest,
// else UPDT_FAILED.
int UPDTCheckRecoverPatch(const char *szRoot);

// Whether the patch whose VERSION lies in szPatchDir may be installed over
// the system on the disks (UPDTCheckDiskSystem with the record read from there).
int UPDTCheckDiskVersion(const char *szPatchDir, int blNetInstall);

// The system installed on the disks against a patch: its partition is mounted
// at "/tmpRoot" for the check and always unmounted again, and the upgrade
// path rules accept a patch of the same build. UPDT_OK when the rules accept
// the patch or the disks hold no readable system; UPDT_ERR_MOUNT_ROOT when the
// partition cannot be mounted; otherwise the rules' code. With szPatchDir the
// record is first read into *pPatch from there, once the disks turned out to
// hold a readable system, and the reader's code ends a failed read; without,
// *pPatch is the record to check.
int UPDTCheckDiskSystem(int blNetInstall, const char *szPatchDir, UPDT_PATCH_INFO *pPatch);
