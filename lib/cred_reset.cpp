/*
 * Hands its arguments to SwitchCredentials only after RegainRoot succeeds; otherwise logs and
 * returns false.
 */
#include "internal/cred/credentials.h"
#include "vlibc/cred.h"

bool ResetCredentials(bool blEffectiveOnly, const struct passwd *pUser)
{
    if (!vlibc::internal::RegainRoot()) {
        VLIBC_LOG_AUTH("ERROR: You shall not pass by ResetCredentials!");
        return false;
    }
    return SwitchCredentials(blEffectiveOnly, pUser);
}
