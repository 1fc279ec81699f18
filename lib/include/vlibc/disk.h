// Disks of the appliance.
#pragma once

// Writes the system partition's device ("/dev/md0" on RAID models, else
// "/dev/sda1"), cut to cbDevPath bytes. 0, or -1 (logged; SAS-only models
// are not handled).
int VLIBCDiskSysDevicePathGet(char *szDevPath, int cbDevPath);
