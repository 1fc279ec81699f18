/*
 * Hands the name and effective-only flag to SwitchCredentialsByName only after RegainRoot
 * succeeds; otherwise logs and returns false.
 */
#include "internal/cred/credentials.h"
#include "vlibc/cred.h"

bool ResetCredentialsByName(const char *szName, bool blEffectiveOnly)
{
    if (!vlibc::internal::RegainRoot()) {
        VLIBC_LOG_AUTH("ERROR: You shall not pass by ResetCredentialsByName!");
        return false;
    }
    return SwitchCredentialsByName(szName, blEffectiveOnly);
}
