/*
 * Looks up users in the password database into a UserRecord, whose passwd strings point into a
 * heap buffer it owns, and switches the process's user and group ids. Both look-ups share the
 * buffer allocation and log their failures to the auth facility. The id-changing functions always
 * change the group ids before the user ids.
 */
#include "internal/cred/credentials.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vlibc::internal {
namespace {

// The size the system gives for user-record look-ups, else 16384 bytes.
long LookupBufferSize()
{
    const long cb = sysconf(_SC_GETPW_R_SIZE_MAX);
    return cb > 0 ? cb : 16384;
}

bool AllocLookupBuffer(UserRecord *pRecord, long *pcb)
{
    *pcb = LookupBufferSize();
    // The passwd strings that getpwnam_r and getpwuid_r fill in point into this buffer, so the
    // record must outlive any use of pw.
    pRecord->buf.reset(static_cast<char *>(std::malloc(*pcb)));
    if (!pRecord->buf) {
        VLIBC_LOG_AUTH("ERROR: malloc(%ld) [%s]", *pcb, std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

bool LookupUserByName(const char *szName, UserRecord *pRecord)
{
    long cb;
    if (!AllocLookupBuffer(pRecord, &cb)) return false;
    struct passwd *pFound = nullptr;
    // getpwnam_r returns 0 with pFound left null when the name does not exist, and an error number
    // when the look-up itself fails; the log line tells the two apart.
    const int rc = getpwnam_r(szName, &pRecord->pw, pRecord->buf.get(), cb, &pFound);
    if (pFound == nullptr) {
        VLIBC_LOG_AUTH("ERROR: getpwnam(%s) [%s]", szName, rc == 0 ? "Name not found" : std::strerror(rc));
        return false;
    }
    return true;
}

bool LookupExecutableOwner(const char *szPath, bool blFollowLinks, UserRecord *pRecord, bool *pblEffectiveOnly)
{
    struct stat st;
    // stat reports the target of a link and lstat the link itself, so the owner found depends on
    // blFollowLinks.
    if ((blFollowLinks ? stat(szPath, &st) : lstat(szPath, &st)) != 0) {
        VLIBC_LOG_AUTH("ERROR: stat(%s) [%s]", szPath, std::strerror(errno));
        return false;
    }
    long cb;
    if (!AllocLookupBuffer(pRecord, &cb)) return false;
    struct passwd *pFound = nullptr;
    const int rc = getpwuid_r(st.st_uid, &pRecord->pw, pRecord->buf.get(), cb, &pFound);
    if (pFound == nullptr) {
        VLIBC_LOG_AUTH("ERROR: getpwuid(%d) [%s]", static_cast<int>(st.st_uid),
                       rc == 0 ? "UID not found" : std::strerror(rc));
        return false;
    }
    *pblEffectiveOnly = st.st_gid == 1;
    return true;
}

bool RegainRoot()
{
    // setresgid is called only when the effective id differs, and -1 keeps the real and saved ids
    // unchanged.
    if (getegid() != 0 && setresgid(-1, 0, -1) != 0) return false;
    if (geteuid() != 0 && setresuid(-1, 0, -1) != 0) return false;
    return true;
}

bool SetUserIds(bool blEffectiveOnly, uid_t uid, gid_t gid)
{
    if (blEffectiveOnly) {
        // The groups are set while the user ids still carry the privilege to change them; once the
        // user ids drop from root, setresgid could be refused.
        if (getegid() != gid && setresgid(-1, gid, -1) != 0) return false;
        if (geteuid() != uid && setresuid(-1, uid, -1) != 0) return false;
        return true;
    }
    return setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0;
}

}  // namespace vlibc::internal
