// The recover patch, a copy of the patch's system files on the disks' system
// partition that a later migration or recovery starts from: its backup by the
// update run, and the questions other programs ask before they rely on a
// patch: is the recover patch on a system root intact, and may a patch go
// over the system on the disks.
#pragma once

#include "common/updater_run.h"
#include "common/updater_util.h"

// Where an update run keeps the recover patch below a system root.
inline constexpr const char *UPDT_RECOVER_PATCH_SUBDIR = "/.kavo/patch";
// The recover manifest while the backup puts it together.
inline constexpr const char *UPDT_RECOVER_MANIFEST_TMP = "/tmp/checksum.kavo.recover";

// Copies the system files of the patch in run.szPatchDir, with their lines of
// the patch's manifest as the copy's "checksum.kavo", to ".kavo/patch" on the
// disks' system partition, mounted at "/tmpRoot" for the backup and unmounted
// again on every path. 0; -1 (logged) when a step failed.
int UPDTBackupRecoverPatch(const UPDT_RUN &run);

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
// *pPatch is the record to check. With blReadOnly the partition is mounted
// read-only (a check that only judges).
int UPDTCheckDiskSystem(int blNetInstall, const char *szPatchDir, UPDT_PATCH_INFO *pPatch, bool blReadOnly = false);
