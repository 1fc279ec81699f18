// The boot device: its two partitions, their lock and mount.
#pragma once

// True when the platform has the boot device's partitions (always on this platform).
bool KAVOBootPartitionsSupported();
