/*
 * Hands the path and link flag to SwitchCredentialsByExecutable only after RegainRoot succeeds;
 * otherwise logs and returns false.
 */
#include "internal/cred/credentials.h"
#include "vlibc/cred.h"

bool ResetCredentialsByExecutable(const char *szPath, bool blFollowLinks)
{
    if (!vlibc::internal::RegainRoot()) {
        VLIBC_LOG_AUTH("ERROR: You shall not pass by ResetCredentialsByExecutable!");
        return false;
    }
    return SwitchCredentialsByExecutable(szPath, blFollowLinks);
}
