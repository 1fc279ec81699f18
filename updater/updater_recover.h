// Questions other programs ask before they rely on a patch: is the recover
// patch on a system root intact, and may a patch go over the system on the disks.
#pragma once

// Where an update run keeps the recover patch below a system root.
inline constexpr const char *UPDT_RECOVER_PATCH_SUBDIR = "/.kavo/patch";

// UPDT_OK when the recover patch below szRoot verifies against its manifest,
// else UPDT_FAILED.
int UPDTCheckRecoverPatch(const char *szRoot);

// Whether the patch whose VERSION lies in szPatchDir may be installed over
// the system on the disks, mounted at "/tmpRoot" for the check and always
// unmounted again. UPDT_OK when it may, or when the disks hold no readable
// system; UPDT_ERR_MOUNT_ROOT when the system partition cannot be mounted;
// otherwise the result code of the version readers or the upgrade path rules.
int UPDTCheckDiskVersion(const char *szPatchDir, int blNetInstall);
