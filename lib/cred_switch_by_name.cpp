/*
 * Looks the user up by name into a local record and passes its passwd entry to SwitchCredentials;
 * a null name or failed lookup returns false.
 */
#include "internal/cred/credentials.h"
#include "vlibc/cred.h"

bool SwitchCredentialsByName(const char *szName, bool blEffectiveOnly)
{
    if (szName == nullptr) {
        VLIBC_LOG_AUTH("ERROR: name shall NOT be NULL");
        return false;
    }
    vlibc::internal::UserRecord user;
    if (!vlibc::internal::LookupUserByName(szName, &user)) return false;
    return SwitchCredentials(blEffectiveOnly, &user.pw);
}
