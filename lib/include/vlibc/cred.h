// Changing the process's user and group identity to that of a named user or
// of a program file's owner: the effective identity only (root can be
// regained), or for good. Failures are logged with facility LOG_AUTH; these
// functions do not use the library's error state.
#pragma once

#include <pwd.h>

// Switches to pUser: effective user and group ids only when blEffectiveOnly,
// else real, effective and saved ids. Supplementary groups are set in both cases.
bool SwitchCredentials(bool blEffectiveOnly, const struct passwd *pUser);
// Looks szName up in the user database, then switches.
bool SwitchCredentialsByName(const char *szName, bool blEffectiveOnly);
// Switches to the owner of the file at szPath (the link itself unless
// blFollowLinks); effective-only when the file's group id is 1, else for good.
bool SwitchCredentialsByExecutable(const char *szPath, bool blFollowLinks);

// Regain root's effective identity, then switch as above.
bool ResetCredentials(bool blEffectiveOnly, const struct passwd *pUser);
bool ResetCredentialsByName(const char *szName, bool blEffectiveOnly);
bool ResetCredentialsByExecutable(const char *szPath, bool blFollowLinks);
