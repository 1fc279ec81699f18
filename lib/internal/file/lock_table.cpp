#include "internal/file/lock_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "vlibc/error.h"

namespace vlibc::internal {
namespace {

pthread_key_t g_key;
bool g_keyCreated = false;

// Thread end: every lock file the thread still holds is closed.
void DestroyTable(void *pValue)
{
    auto *pTable = static_cast<VLIBC_LOCK_ENTRY *>(pValue);
    for (VLIBC_LOCK_ENTRY *pEntry = pTable; pEntry->id != 0; ++pEntry) LockEntryClose(pEntry);
    std::free(pTable);
}

// Every forked child: the copies of the forking thread's lock files are closed
// and the lock states start over.
void CloseLocksInChild()
{
    VLIBC_LOCK_ENTRY *pTable = LockTableFind();
    if (pTable == nullptr) return;
    for (int i = 0; i < VLIBC_LOCK_COUNT; ++i) {
        LockEntryClose(&pTable[i]);
        pTable[i].state1 = 0;
        pTable[i].state2 = 0;
    }
}

// Runs before main (and before ordinary static initialisers), so the key and
// the fork handler exist before any thread can use the table.
__attribute__((constructor(101))) void RegisterLockTable()
{
    int rc = pthread_key_create(&g_key, DestroyTable);
    if (rc != 0) {
        errno = rc;
        VLIBC_LOG_ERR("Failed to create key (%m)");
    } else {
        g_keyCreated = true;
    }
    rc = pthread_atfork(nullptr, nullptr, CloseLocksInChild);
    if (rc != 0) {
        errno = rc;
        VLIBC_LOG_ERR("Failed to register fork handler (%m)");
    }
}

}  // namespace

bool LockTableKey(pthread_key_t *pKey)
{
    if (!g_keyCreated) return false;
    *pKey = g_key;
    return true;
}

VLIBC_LOCK_ENTRY *LockTableFind()
{
    if (!g_keyCreated) return nullptr;
    return static_cast<VLIBC_LOCK_ENTRY *>(pthread_getspecific(g_key));
}

int LockEntryClose(VLIBC_LOCK_ENTRY *pEntry)
{
    if (pEntry->pFile == nullptr) return 0;
    const int rc = std::fclose(pEntry->pFile);
    pEntry->pFile = nullptr;
    return rc == 0 ? 0 : -1;
}

int LockTableCloseFiles(VLIBC_LOCK_ENTRY *pTable)
{
    int result = 0;
    for (VLIBC_LOCK_ENTRY *pEntry = pTable; pEntry->id != 0; ++pEntry) {
        pEntry->state1 = 0;
        if (LockEntryClose(pEntry) != 0) result = -1;
    }
    return result;
}

}  // namespace vlibc::internal
