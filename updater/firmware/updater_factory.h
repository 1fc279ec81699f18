// The factory partition update: the boot-loader update, proved against its
// manifest, tried up to five times.
#pragma once

// The boot-loader update with verification, up to five attempts. *pStop is
// set to 0, or to 1 when the run must stop (group update, from the run
// settings). UPDT_OK, UPDT_ERR_FLASH (the factory partition could not be
// mounted or verified) or the boot-loader update's -1.
int UPDTUpdateFactoryPartition(int *pStop);
