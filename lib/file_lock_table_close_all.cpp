/*
 * Closes the files held by the lock table, which is created first if none is found.
 */
#include "internal/file/lock_table.h"
#include "vlibc/file.h"

int VLIBCFileLockTableCloseAll()
{
    VLIBC_LOCK_ENTRY *pTable = VLIBCFileLockTableGet();
    if (pTable == nullptr) return -1;
    return vlibc::internal::LockTableCloseFiles(pTable);
}
