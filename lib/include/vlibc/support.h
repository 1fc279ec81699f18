// Platform capability queries answered from the system information file.
#pragma once

inline constexpr const char *KAVOINFO_CONF_PATH = "/etc.defaults/kavoinfo.conf";

// 1 when the capability key's value is "yes" (ASCII case ignored), else 0.
int VLIBCSupportGet(const char *szKey);
// Prints the library's identification line to standard output.
void VLIBCBannerPrint();

// Markers that carry the dual-head answer across processes until the next boot.
inline constexpr const char *VLIBC_DUALHEAD_MARKER = "/tmp/.dualhead";
inline constexpr const char *VLIBC_NOT_DUALHEAD_MARKER = "/tmp/.not.dualhead";

// Capabilities of the model, read once per process and cached: 1 or 0.
int VLIBCSupportUsbStation();  // "usbstation"
int VLIBCSupportRaid();        // "supportraid"
int VLIBCSupportSas();         // "supportsas"
int VLIBCSupportUart2();       // "supportuart2", exactly "yes" (case matters)
// Two controller heads: the markers decide when present, else the key
// "support_dual_head", and the matching marker is created.
int VLIBCSupportDualHead();
// The same answer, read afresh and without making a marker; *pblMarked (when
// given) tells whether a marker gave it.
int VLIBCSupportDualHeadRead(int *pblMarked);
