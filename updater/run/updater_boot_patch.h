// The operations on the boot image table: which images the patch carries,
// the backup of the boot partition's images on the data volume, their
// installation with the boot partition's manifest, and the restoration from
// the backup.
//
// They work in the patch directory (the current one during the run) and on
// the boot partition mounted at "/tmp/bootmnt" by their caller; none of them
// mounts or unmounts it. The volume, the patch directory and the eMMC flag
// are the run settings' (UPDTRunSettings).
#pragma once

#include <string>

#include "common/updater_boot_image.h"
#include "common/updater_fs.h"

// Directory of the boot partition's images under the volume, kept until the
// run ends.
inline constexpr const char *UPDT_BOOT_BACKUP_DIR = "kavob@ckup";
// The backup directory under a volume.
inline std::string UPDTBootBackupDir(const char *szVolume) { return UPDTJoinPath(szVolume, UPDT_BOOT_BACKUP_DIR); }
// The boot partition's manifest while installation puts it together.
inline constexpr const char *UPDT_BOOT_MANIFEST_TMP = "/tmp/checksum.kavo.tmp";

// Marks the entries whose patch file exists in the patch directory. 0; -1
// (logged) when a required image is missing or a file cannot be examined.
int KAVOBootInitPatch(KAVO_BOOT_IMAGE *pImages, int nImages);

// Copies the boot partition's images of the present entries into the backup
// directory. An image the boot partition does not have is recorded as absent
// (no copy is kept, so a restore removes what installation puts there), also
// for a required entry. 0; -1 (logged) when the directory cannot be made or
// an image the partition has cannot be copied: the backup could then not put
// the partition back as it was. A backup an interrupted run left is kept
// instead (0) when the partition does not verify against its own manifest and
// that backup does: the partition is then a mix of old and new images.
int KAVOBootBackupPatch(KAVO_BOOT_IMAGE *pImages, int nImages);

// Copies the present images to the boot partition under their patch names
// ("updater" and "VERSION", and "hda1.tgz" without eMMC boot, are removed
// from it instead) and, unless blSmallUpdate is set, replaces its manifest by
// the patch manifest's lines for them. 0; -1 (logged) when a step failed, the
// partition possibly half written; or the result code of the version readers
// when the system's or the patch's version record cannot be read.
int KAVOBootInstallPatch(KAVO_BOOT_IMAGE *pImages, int nImages, int blSmallUpdate);

// Whether the installation takes the image off the boot partition instead of
// copying it there (the patch's updater and VERSION; the archive unless the
// appliance boots from eMMC).
bool UPDTRemovedByInstall(const KAVO_BOOT_IMAGE &image, int blEmmcBoot);

// Puts the backed-up images of the present entries back on the boot
// partition; an image without a backup copy is removed from it. Every entry
// is tried. 0, or -1 when any entry failed.
//
// The backup is used through the directory the backup took, whatever is at
// its name by then (without a backup of this run: root's own directory at
// the name). A backup with a manifest is restored only when it matches it
// (one this run made: when it matched it when it was made). -1 (logged) and
// nothing restored otherwise.
int KAVOBootRestorePatch(KAVO_BOOT_IMAGE *pImages, int nImages);

// Removes the backup: the files of the directory the backup took, then its
// name while that is still this directory. Without a backup of this run, only
// root's own directory at the name is removed. 0; -1 when something stays.
int UPDTRemoveBootBackup(const char *szVolume);
