// The per-thread lock table's key and the close rules shared by the table's
// operations, its thread-end destructor and the fork-child handler.
#pragma once

#include <pthread.h>

#include "vlibc/file.h"

namespace vlibc::internal {

// The key of the per-thread table; false when it could not be created at
// program start.
bool LockTableKey(pthread_key_t *pKey);

// The calling thread's table, or null when it has none yet.
VLIBC_LOCK_ENTRY *LockTableFind();

// Closes the entry's file when open and forgets it. 0, or -1 when the close failed.
int LockEntryClose(VLIBC_LOCK_ENTRY *pEntry);

// Closes every open file of the table and resets state1 of every entry.
// 0, or -1 when any close failed.
int LockTableCloseFiles(VLIBC_LOCK_ENTRY *pTable);

}  // namespace vlibc::internal
