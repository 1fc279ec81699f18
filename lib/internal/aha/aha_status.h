// The HA status reads on a status file given by path.
#pragma once

namespace vlibc::internal {

// AHAGetHAStatus and AHAGetLocalRole on the status file at szStatusPath
// (AHA_STATUS_PATH for the public forms).
int AHAGetHAStatusFrom(const char *szStatusPath, int node, int keyId, char *szBuf, int cbBuf);
int AHAGetLocalRoleFrom(const char *szStatusPath);

}  // namespace vlibc::internal
