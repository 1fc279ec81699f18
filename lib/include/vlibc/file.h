// Small file-system questions and actions, and the per-thread lock table: the
// appliance's named lock files a thread may hold open. Lock files never reach
// a child in usable form: every forked child closes its copies, and the fork
// options close them again before a program starts.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vlibc/list.h"

// Listing options of VLIBCFileEnumDir (the pattern-match bits share the word).
// With neither bit both kinds are listed.
inline constexpr int VLIBC_ENUM_DIR = 0x040;  // list directories
inline constexpr int VLIBC_ENUM_FILE = 0x080; // list regular files

// 1 when szPath names an existing regular file (links followed), else 0.
int VLIBCFileExist(const char *szPath);
// 1 when the absolute szPath names a directory (links followed), else 0.
// "/" and relative paths are refused (0, code 0x0D00).
int VLIBCFileCheckDir(const char *szPath);
// Creates an empty file unless a regular file exists (left untouched).
// 0 when a regular file exists at the path afterwards, else -1.
int VLIBCFileTouch(const char *szPath);
// Pushes the names in szDir (directories and/or regular files, links
// followed; "." and ".." skipped) that match szPattern (any name when null,
// VLIBC_MATCH_* bits of the options) onto *ppList. Returns the list's entry
// count afterwards, or -1.
int VLIBCFileEnumDir(const char *szDir, const char *szPattern, PVLIBSZLIST *ppList, int options);

// Directory of the appliance's named lock files.
inline constexpr const char *VLIBC_LOCK_DIR = "/run/kavosdk/lock/";

// Lock ids: each a single bit; the four lowest bits are never ids.
enum : std::uint32_t {
    VLIBC_LOCK_PW = 0x10,
    VLIBC_LOCK_GR = 0x20,
    VLIBC_LOCK_SMB = 0x40,
    VLIBC_LOCK_RC = 0x80,
    VLIBC_LOCK_HOST = 0x100,
    VLIBC_LOCK_EXPORTS = 0x200,
    VLIBC_LOCK_NW = 0x400,
    VLIBC_LOCK_KAVOINFO = 0x800,
    VLIBC_LOCK_APPLE = 0x1000,
    VLIBC_LOCK_SNMP = 0x2000,
    VLIBC_LOCK_WIN = 0x4000,
    VLIBC_LOCK_TAPEBKP = 0x8000,
    VLIBC_LOCK_CONNECT = 0x10000,
    VLIBC_LOCK_USBIDMAP = 0x20000,
    VLIBC_LOCK_DUSERUID = 0x40000,
    VLIBC_LOCK_DUSERGID = 0x80000,
    VLIBC_LOCK_FSTAB = 0x100000,
    VLIBC_LOCK_HOTSWAP = 0x200000,
    VLIBC_LOCK_SPACE = 0x400000,
    VLIBC_LOCK_TTYS1 = 0x800000,
    VLIBC_LOCK_SRVMGR = 0x1000000,
    VLIBC_LOCK_KAVOMOUNT = 0x2000000,
    VLIBC_LOCK_LUNBKPTASK = 0x4000000,
    VLIBC_LOCK_LUNBKP_ENV = 0x8000000,
    VLIBC_LOCK_PKG = 0x10000000,
    VLIBC_LOCK_FTP_CURRLOG = 0x20000000,
    VLIBC_LOCK_SSHD_REFERNCE = 0x40000000,
    VLIBC_LOCK_SFTP_CURRLOG = 0x80000000,
};

// One lock of the table.
struct VLIBC_LOCK_ENTRY {
    FILE *pFile;          // the lock file while the thread holds it open, else null
    const char *szPath;   // the lock file's path ("" for the terminator)
    std::uint32_t id;     // the lock's id (0 for the terminator)
    std::int32_t state1;  // reset to 0 when the fork rules close the file
    std::int32_t state2;  // reset to 0 in every forked child
};

inline constexpr int VLIBC_LOCK_COUNT = 28;                     // locks in the table
inline constexpr int VLIBC_LOCK_TABLE_SIZE = VLIBC_LOCK_COUNT + 1; // plus the terminator

// The calling thread's table of VLIBC_LOCK_TABLE_SIZE entries, created on
// first use; null on failure.
VLIBC_LOCK_ENTRY *VLIBCFileLockTableGet();
// Closes every open lock file of the calling thread's table and resets state1.
// 0, or -1 when the table is missing or any close failed.
int VLIBCFileLockTableCloseAll();
