// The tour of the simulated appliance that appliance-sandbox shows: its
// appliance, its patches, the tools a person finds there, and what a job's
// exit code means for that job. The demo and the shell share it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sandbox.h"

namespace tour {

// The installed BIOS as the flasher stand-in sees it.
inline constexpr const char *kBiosConf = "/var/lib/appliance-sandbox/bios.conf";
// The progress watcher and the manifest tool, where a person on the appliance
// finds them, and the patch's updater by its name.
inline constexpr const char *kWatcherInside = "/usr/bin/updater-watch";
inline constexpr const char *kManifestToolInside = "/usr/bin/kavo-manifest";
inline constexpr const char *kUpdaterByName = "/usr/sbin/updater";
// The preflight check, beside the updater.
inline constexpr const char *kCheckInside = "/usr/sbin/updater-check";
// The shell's PATH: it holds the three.
inline constexpr const char *kShellPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The sample appliance as the tour wants it: a legacy boot layout whose boot
// loader is older than the patch's, a 3.10.77 kernel, a BIOS with ROM id 305,
// a virtualization cluster host.
sandbox::Appliance TourAppliance();
// The sample patch with localized texts, a newer boot loader, a BIOS image
// with ROM id 306, the AMI flasher and its driver.
sandbox::Patch TourPatch();
// The update run's patch: the tour's, with kernel and ramdisk images of a few
// MiB and packages (FinishUpdatePatch adds the archive and the manifest).
sandbox::Patch UpdatePatch();
// The root-file-system archive (text and random data, tar and xz) and the
// patch builder's manifest over every regular file of the patch. Throws.
void FinishUpdatePatch(sandbox::Sandbox &box);
// The watcher and the manifest tool, built beside the updater, put in; and
// "updater", which starts the patch's updater by its path (the updater takes
// the directory it is started from for the patch directory). Throws.
void InstallTools(sandbox::Sandbox &box);
// The tour appliance with the update run's whole patch and the tools: what
// the update run of the demo and the shell start from.
std::unique_ptr<sandbox::Sandbox> UpdateRunSandbox();

// What a job's exit status means for that job (the update run, -h, -p, ...
// as the arguments select it): the result table's names, for 0 with what
// success is for the job, for any other code with the table's causes that
// fit the job; "" for a code the table does not hold.
std::string JobMeaning(const std::vector<std::string> &args, int status);

}  // namespace tour
