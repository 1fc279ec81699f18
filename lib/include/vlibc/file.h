// Small file-system questions and actions, and the per-thread lock table: the
// appliance's named lock files a thread may hold open. Lock files never reach
// a child in usable form: every forked child closes its copies, and the fork
// options close them again before a program starts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "vlibc/list.h"

// Listing options of VLIBCFileEnumDir (the pattern-match bits share the word).
// With neither bit both kinds are listed.
inline constexpr int VLIBC_ENUM_DIR = 0x040;   // list directories
inline constexpr int VLIBC_ENUM_FILE = 0x080;  // list regular files

// 1 when szPath names an existing regular file (links followed), else 0.
int VLIBCFileExist(const char *szPath);
// 1 when the absolute szPath names a directory (links followed), else 0.
// "/" and relative paths are refused (0, code 0x0D00).
int VLIBCFileCheckDir(const char *szPath);
// Creates an empty file unless a regular file exists (left untouched). A
// dangling link at the path is not followed (nothing is created through it).
// 0 when a regular file exists at the path afterwards, else -1.
int VLIBCFileTouch(const char *szPath);
// Pushes the names in szDir (directories and/or regular files, links
// followed; "." and ".." skipped) that match szPattern (any name when null,
// VLIBC_MATCH_* bits of the options) onto *ppList. Returns the list's entry
// count afterwards, or -1.
int VLIBCFileEnumDir(const char *szDir, const char *szPattern, PVLIBSZLIST *ppList, int options);

// Files at fixed names in a directory every user may write to ("/tmp").
//
// Another user can put anything at such a name before root gets there: a
// symbolic link to a file of the system, a FIFO that blocks whoever opens it,
// a directory, or a second name (hard link) of a file root owns. Root must
// never write, empty, copy, mount on or run something through what it did not
// make itself, so every fixed name there is opened with one of these:
//
//  - a file made afresh for each use (a scratch file, a script to run, a
//    manifest under construction): VLIBCFileFixedCreate;
//  - a file other programs keep and root only writes into or reads (a
//    progress record, a lock file): VLIBCFileFixedOpen;
//  - a directory to work in or mount on: VLIBCFileFixedDir;
//  - a file whose mere presence steers root (a flag): VLIBCFileIsRootFlag.
//
// The descriptors returned are close-on-exec and blocking; dup2 them onto a
// child's standard stream to let a program write the file. Failures set the
// error state and leave errno telling why (ELOOP a link, EISDIR a directory,
// EEXIST something that cannot be replaced, ENOTEMPTY a directory with files,
// ENOTDIR root's own entry of another kind).

// What another user left at such a name is never deleted, followed, opened or
// written into: it is moved aside, renamed beside the name to
// "<name>.moved-aside.uid<uid>.<random>" (logged with its owner), and root
// goes on with a name of its own. Only root's own entries are used, emptied
// or removed.

// Frees szPath (another user's entry moved aside; root's own file, link, FIFO
// or empty directory removed), then creates a new regular file there
// exclusively, without following a link, with the given permission bits
// (0600 unless others must read it; the umask applies). flags adds the access
// mode (O_WRONLY, O_RDWR) and O_APPEND if wanted. Returns the descriptor, or
// -1 (0x0D00 bad argument, 0x0900 not created: a non-empty directory of
// root's is there, or another user's entry was put back at the name each time
// it was moved aside).
int VLIBCFileFixedCreate(const char *szPath, int flags, mode_t mode);

// Opens root's own regular file at szPath without following a link and
// without blocking on a FIFO or device; a file with more than one name is
// refused as well, since the other name may be a file of the system.
// Another user's entry of any kind is moved aside first, so it counts as
// missing. flags: the access mode, plus O_APPEND, O_TRUNC (applied only once
// the file passed the checks) and O_CREAT (a missing file is created
// exclusively with mode, a new file of root's). Returns the descriptor, or -1
// (0x0D00 bad argument, 0x0900 missing, not a regular file of one name, or
// not openable).
int VLIBCFileFixedOpen(const char *szPath, int flags, mode_t mode);

// Makes szPath a real directory of the calling user (root): root's own
// directory there is kept; another user's entry of any kind (a link, FIFO,
// file, or directory with or without files) is moved aside and the directory
// made with mode (the umask applies). Root's own entry of another kind (a
// file, link, FIFO) stays where it is and nothing is made. 0, or -1 (0x0D00
// bad argument, 0x3C00 not made: errno ENOTDIR for root's own entry of
// another kind).
int VLIBCFileFixedDir(const char *szPath, mode_t mode);

// Moves another user's entry at szPath aside as above, without following or
// opening it, before root stages something at the name by other means (a
// program that moves or writes there). Root's own entry, or nothing, is left
// as it is. 1 when something was moved, 0 when there was nothing to move, -1
// (0x0D00 bad argument, 0x2800 not moved, errno telling why).
int VLIBCFileMoveAside(const char *szPath);

// Moves the entry szName of the directory open at dirFd aside the same way,
// whoever owns it, for a caller that has judged the entry itself (root's own
// file with a second name, say) and works in the directory by descriptor.
// 1 when something was moved, 0 when nothing was there, -1 (0x0D00 bad
// argument, 0x2800 not moved, errno telling why).
int VLIBCFileMoveAsideAt(int dirFd, const char *szName);

// Frees szPath, a fixed name in a shared place, of what was left there:
// another user's entry is moved aside as above, root's own removed (a file,
// link or FIFO unlinked, a directory only when empty, never followed). 0 when
// nothing is at the name afterwards (also when nothing was), -1 (0x0D00 bad
// argument, 0x2800 the name not freed: errno telling why, ENOTEMPTY for root's
// own directory with files).
int VLIBCFileFixedRemove(const char *szPath);

// 1 when szPath itself (a link is not followed) is a regular file owned by
// root with a single name, as the root programs that make flag files leave
// them; else 0. Never blocks and never sets the error state.
int VLIBCFileIsRootFlag(const char *szPath);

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

inline constexpr int VLIBC_LOCK_COUNT = 28;                         // locks in the table
inline constexpr int VLIBC_LOCK_TABLE_SIZE = VLIBC_LOCK_COUNT + 1;  // plus the terminator

// The calling thread's table of VLIBC_LOCK_TABLE_SIZE entries, created on
// first use; null on failure.
VLIBC_LOCK_ENTRY *VLIBCFileLockTableGet();
// Closes every open lock file of the calling thread's table and resets state1.
// 0, or -1 when the table is missing or any close failed.
int VLIBCFileLockTableCloseAll();
