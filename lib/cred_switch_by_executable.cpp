/*
 * Switches to the owner of an executable. LookupExecutableOwner fills a local user record and
 * chooses the effective-only flag, and both go to SwitchCredentials. A null path or failed lookup
 * returns false.
 */
#include "internal/cred/credentials.h"
#include "vlibc/cred.h"

bool SwitchCredentialsByExecutable(const char *szPath, bool blFollowLinks)
{
    if (szPath == nullptr) {
        VLIBC_LOG_AUTH("ERROR: path shall NOT be NULL");
        return false;
    }
    vlibc::internal::UserRecord owner;
    bool blEffectiveOnly = false;
    if (!vlibc::internal::LookupExecutableOwner(szPath, blFollowLinks, &owner, &blEffectiveOnly)) return false;
    return SwitchCredentials(blEffectiveOnly, &owner.pw);
}
