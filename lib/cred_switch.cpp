/*
 * Switches the process to a passwd entry's identity. initgroups first sets the supplementary
 * groups from the entry's name and primary group, then SetUserIds applies its uid and gid. A null
 * entry or an initgroups failure returns false before SetUserIds is reached.
 */
#include <grp.h>

#include <cerrno>
#include <cstring>

#include "internal/cred/credentials.h"
#include "vlibc/cred.h"

bool SwitchCredentials(bool blEffectiveOnly, const struct passwd *pUser)
{
    if (pUser == nullptr) {
        VLIBC_LOG_AUTH("ERROR: user shall NOT be NULL");
        return false;
    }
    if (initgroups(pUser->pw_name, pUser->pw_gid) != 0) {
        VLIBC_LOG_AUTH("ERROR: initgroups(%s, %d) [%s]", pUser->pw_name, static_cast<int>(pUser->pw_gid),
                       std::strerror(errno));
        return false;
    }
    return vlibc::internal::SetUserIds(blEffectiveOnly, pUser->pw_uid, pUser->pw_gid);
}
