// Platform capability queries answered from the system information file.
#pragma once

inline constexpr const char *KAVOINFO_CONF_PATH = "/etc.defaults/kavoinfo.conf";

// 1 when the capability key's value is "yes" (ASCII case ignored), else 0.
int VLIBCSupportGet(const char *szKey);
// Prints the library's identification line to standard output.
void VLIBCBannerPrint();
