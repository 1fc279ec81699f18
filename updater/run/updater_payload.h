// The payload the next boot installs: the root-file-system archive, staged on
// the data volume decompressed or as it is, with its checksum record, and the
// package set, index database and disk-pack image moved beside it.
#pragma once

#include <cstdint>

#include "common/updater_run.h"
#include "common/updater_util.h"

// Payload files in the patch directory.
inline constexpr const char *UPDT_PATCH_ARCHIVE = "hda1.tgz";
inline constexpr const char *UPDT_PATCH_PACKAGES = "packages";
inline constexpr const char *UPDT_PATCH_INDEXDB = "indexdb.txz";
inline constexpr const char *UPDT_PATCH_HDPACK = "kavohdpack_img.txz";

// What is staged under the volume.
inline constexpr const char *UPDT_STAGED_TAR = "KavoUpgrade.tar";
inline constexpr const char *UPDT_STAGED_TGZ = "KavoUpgrade.tar.gz";
inline constexpr const char *UPDT_STAGED_PACKAGES = "KavoUpgradePackages";
inline constexpr const char *UPDT_STAGED_INDEXDB = "KavoUpgradeIndexdb.txz";
inline constexpr const char *UPDT_STAGED_HDPACK = "KavoUpgradeKavohdpackImg.txz";

// The payload beside the archive: each file of the patch moved to the volume
// under its staged name when the patch carries it.
struct UPDT_PAYLOAD_MOVE {
    const char *szPatchName;
    const char *szStagedName;
};
inline constexpr UPDT_PAYLOAD_MOVE kUpdtPayloadMoves[] = {
    {UPDT_PATCH_PACKAGES, UPDT_STAGED_PACKAGES},
    {UPDT_PATCH_INDEXDB, UPDT_STAGED_INDEXDB},
    {UPDT_PATCH_HDPACK, UPDT_STAGED_HDPACK},
};

// Free space the volume keeps beyond the unpacked sizes for the archive to be
// decompressed there, in KiB.
inline constexpr std::int64_t UPDT_PAYLOAD_RESERVE_KIB = 10240;

// Removes the staged payload from the volume of the run settings; each file
// only when it is there and root's (another user's entry at a staged name is
// moved aside, not removed), failures only logged.
void UPDTRemoveStagedUpgrade();
// The same for the given volume.
void UPDTRemoveStagedUpgradeFrom(const char *szVolume);

// Stages the patch's payload on ctx.run.szVolume: "hda1.tgz" decompressed to
// "KavoUpgrade.tar" (with -x, or when the volume keeps the reserve beyond the
// patch record's four unpacked sizes; a file root makes fresh, 0644) or moved
// as "KavoUpgrade.tar.gz", its checksum record "checksum.kavo" (both made in
// root's own directory ".KavoUpgrade.staging" on the volume, renamed to their
// names when complete), then the other
// payload, each staged name first cleared of what another user left there
// (moved aside); progress "C" up to 100. UPDT_OK; UPDT_ERR_PAYLOAD (logged)
// when the archive or its record could not be staged, after removing
// everything staged.
int UPDTPlacePayload(const UPDT_CONTEXT &ctx, const UPDT_PATCH_INFO &patch);

// Decompresses szSource into szTarget with "/usr/bin/xz -cd" in a child
// process, writing progress "C" once a second from the target's size against
// extractKiB (the unpacked size; 0 when unknown, then the value is 0), and
// returns the moment the child ends. The log names the target szShownTarget
// when given (the name it is staged under). 0; -1 (logged) when the child
// could not be started or xz failed. A failure may leave part of the target
// behind.
int UPDTDecompressArchive(const char *szSource, const char *szTarget, std::int64_t extractKiB,
                          const char *szShownTarget = nullptr);
