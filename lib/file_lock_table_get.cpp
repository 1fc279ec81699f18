/*
 * Provides the lock table. An existing table from LockTableFind is reused. Otherwise a zeroed
 * array is filled with each known lock's path and id, ended by an empty-path entry, and stored as
 * this thread's value under the key from LockTableKey. On failure the new array is freed, an error
 * code is set and null is returned.
 */
#include <cerrno>
#include <cstdlib>

#include "internal/file/lock_table.h"
#include "vlibc/error.h"
#include "vlibc/file.h"

namespace {

// One lock file path and the id callers look it up by.
struct LockName {
    const char *szPath;
    std::uint32_t id;
};

// Table order is not id order; entries are found by id.
constexpr LockName kLocks[VLIBC_LOCK_COUNT] = {
    {"/run/kavosdk/lock/lock_kavoinfo", VLIBC_LOCK_KAVOINFO},
    {"/run/kavosdk/lock/lock_pw", VLIBC_LOCK_PW},
    {"/run/kavosdk/lock/lock_gr", VLIBC_LOCK_GR},
    {"/run/kavosdk/lock/lock_rc", VLIBC_LOCK_RC},
    {"/run/kavosdk/lock/lock_host", VLIBC_LOCK_HOST},
    {"/run/kavosdk/lock/lock_smb", VLIBC_LOCK_SMB},
    {"/run/kavosdk/lock/lock_exports", VLIBC_LOCK_EXPORTS},
    {"/run/kavosdk/lock/lock_nw", VLIBC_LOCK_NW},
    {"/run/kavosdk/lock/lock_apple", VLIBC_LOCK_APPLE},
    {"/run/kavosdk/lock/lock_snmp", VLIBC_LOCK_SNMP},
    {"/run/kavosdk/lock/lock_win", VLIBC_LOCK_WIN},
    {"/run/kavosdk/lock/lock_tapebkp", VLIBC_LOCK_TAPEBKP},
    {"/run/kavosdk/lock/lock_connect", VLIBC_LOCK_CONNECT},
    {"/run/kavosdk/lock/lock_usbidmap", VLIBC_LOCK_USBIDMAP},
    {"/run/kavosdk/lock/lock_duseruid", VLIBC_LOCK_DUSERUID},
    {"/run/kavosdk/lock/lock_dusergid", VLIBC_LOCK_DUSERGID},
    {"/run/kavosdk/lock/lock_fstab", VLIBC_LOCK_FSTAB},
    {"/run/kavosdk/lock/lock_hotswap", VLIBC_LOCK_HOTSWAP},
    {"/run/kavosdk/lock/lock_space", VLIBC_LOCK_SPACE},
    {"/run/kavosdk/lock/lock_ttys1", VLIBC_LOCK_TTYS1},
    {"/run/kavosdk/lock/lock_srvmgr", VLIBC_LOCK_SRVMGR},
    {"/run/kavosdk/lock/lock_kavomount", VLIBC_LOCK_KAVOMOUNT},
    {"/run/kavosdk/lock/lock_lunbkptask", VLIBC_LOCK_LUNBKPTASK},
    {"/run/kavosdk/lock/lock_lunbkp_env", VLIBC_LOCK_LUNBKP_ENV},
    {"/run/kavosdk/lock/lock_pkg", VLIBC_LOCK_PKG},
    {"/run/kavosdk/lock/lock_ftp_currlog", VLIBC_LOCK_FTP_CURRLOG},
    {"/run/kavosdk/lock/lock_sshd_refernce", VLIBC_LOCK_SSHD_REFERNCE},
    {"/run/kavosdk/lock/lock_sftp_currlog", VLIBC_LOCK_SFTP_CURRLOG},
};

}  // namespace

VLIBC_LOCK_ENTRY *VLIBCFileLockTableGet()
{
    if (VLIBC_LOCK_ENTRY *pTable = vlibc::internal::LockTableFind()) return pTable;

    // calloc zeroes every field, so only path and id need setting. VLIBC_LOCK_TABLE_SIZE must be
    // at least VLIBC_LOCK_COUNT + 1 to hold the terminator written below.
    auto *pTable = static_cast<VLIBC_LOCK_ENTRY *>(std::calloc(VLIBC_LOCK_TABLE_SIZE, sizeof(VLIBC_LOCK_ENTRY)));
    if (pTable == nullptr) {
        VLIBC_LOG_ERR("Failed to create lock table (%m)");
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // Entry i copies kLocks[i], so the table keeps kLocks order rather than id order.
    for (int i = 0; i < VLIBC_LOCK_COUNT; ++i) {
        pTable[i].szPath = kLocks[i].szPath;
        pTable[i].id = kLocks[i].id;
    }
    pTable[VLIBC_LOCK_COUNT].szPath = "";  // terminator, id 0

    pthread_key_t key;
    // A key that could not be created at program start refuses the value.
    const int rc = vlibc::internal::LockTableKey(&key) ? pthread_setspecific(key, pTable) : EINVAL;
    // pthread_setspecific returns an error number instead of setting errno.
    if (rc != 0) {
        // Copied into errno so that %m in the log shows it.
        errno = rc;
        VLIBC_LOG_ERR("Failed to set thread specific data (%m)");
        // ENOMEM becomes ERR_OUT_OF_MEMORY; any other code, including the EINVAL for a missing
        // key, becomes ERR_SYSTEM.
        VLIBC_ERR_SET(rc == ENOMEM ? ERR_OUT_OF_MEMORY : ERR_SYSTEM);
        std::free(pTable);  // a new table holds no open file
        return nullptr;
    }
    return pTable;
}
