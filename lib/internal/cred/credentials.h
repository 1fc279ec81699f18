// Shared steps of the credential switches: the user-database look-ups with
// their buffer, regaining root, and setting the user and group ids.
#pragma once

#include <pwd.h>
#include <sys/types.h>
#include <syslog.h>

#include <cstdlib>
#include <memory>

namespace vlibc::internal {

// A user record and the buffer its strings live in.
struct UserRecord {
    struct passwd pw {};
    std::unique_ptr<char, decltype(&std::free)> buf{nullptr, &std::free};
};

// Looks the user up by name; false when not found or on failure (logged).
bool LookupUserByName(const char *szName, UserRecord *pRecord);

// Looks up the owner of the file (the link itself unless blFollowLinks); sets
// *pblEffectiveOnly when the file's group id is 1. False on failure (logged).
bool LookupExecutableOwner(const char *szPath, bool blFollowLinks, UserRecord *pRecord, bool *pblEffectiveOnly);

// Effective user and group id 0, real and saved ids kept. False on failure.
bool RegainRoot();

// The ids step of a switch, supplementary groups already set: effective ids
// only, or real, effective and saved ids. Async-signal-safe.
bool SetUserIds(bool blEffectiveOnly, uid_t uid, gid_t gid);

}  // namespace vlibc::internal

// Logs a credential failure: facility LOG_AUTH, level LOG_ERR.
#define VLIBC_LOG_AUTH(fmt, ...) syslog(LOG_AUTH | LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
