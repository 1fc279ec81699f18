/*
 * Verifies the manifest of szDir with default flags, recording no failure details.
 */
#include "kavo/system.h"

int KAVOChecksumVerify(const char *szDir) { return KAVOChecksumVerifyReport(szDir, nullptr); }
