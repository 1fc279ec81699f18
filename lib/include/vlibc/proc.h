// Running programs: fork with child-preparation options, run-and-wait,
// detached starts, pipes to and from programs started without a shell, and a
// few small process helpers. Programs are always started by path with an
// explicit argument vector; there is no search along PATH.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// Options of VLIBCProcForkEx and VLIBCExecl: what the child does before it
// goes on (or runs the program).
inline constexpr int VLIBC_FORK_NULL_STDIO = 0x01;    // standard streams on "/dev/null"
inline constexpr int VLIBC_FORK_CLOSE_LOCKS = 0x02;   // close the thread's lock-table files
inline constexpr int VLIBC_FORK_CLOSE_FDS = 0x04;     // lock-table files, then every descriptor from 3 up
inline constexpr int VLIBC_FORK_CLEAR_ENV = 0x08;     // empty environment, PATH kept
inline constexpr int VLIBC_FORK_CHDIR_ROOT = 0x10;    // working directory "/"
inline constexpr int VLIBC_FORK_SETSID = 0x20;        // new session
inline constexpr int VLIBC_FORK_DETACH = 0x40;        // double fork, the program is not the caller's child
inline constexpr int VLIBC_FORK_RESET_NICE = 0x80;    // scheduling priority 0
inline constexpr int VLIBC_EXEC_OWNER_CREDS = 0x100;  // VLIBCExecl only: run as the executable's owner

// Option sets the program uses.
inline constexpr int VLIBC_FORK_OPTS_COPY = 0xAB;     // copying files
inline constexpr int VLIBC_FORK_OPTS_DEFAULT = 0xBB;  // VLIBCExec
inline constexpr int VLIBC_FORK_OPTS_DAEMON = 0xFB;   // starting daemons

inline constexpr const char *VLIBC_DEV_NULL_PATH = "/dev/null";
inline constexpr const char *VLIBC_OOM_SCORE_ADJ_PATH = "/proc/self/oom_score_adj";

// Exit status of a child whose program could not be run.
inline constexpr int VLIBC_EXEC_FAILED_STATUS = 255;
inline constexpr int VLIBC_POPEN_EXEC_FAILED_STATUS = 127;

// Parent: the child's id, or 1 after a successful detach. Child: 0.
// -1 on failure (code 0x9700 when the fork failed; no code for a failed detach).
int VLIBCProcForkEx(int options);

// Parent: the child's id. Child (standard streams on "/dev/null"): 0.
// -1 when the fork failed (logged, error state untouched).
int VLIBCProcFork();

// Runs the program at szPath (also its argument 0) with the arguments that
// follow, up to a null pointer, and waits for it. Returns its exit status
// (0..255; 255 when it could not be run), 0 after a detached start, or -1 with
// code 0x2A00 when it could not be started or waited for or ended by a signal.
int VLIBCExecl(const char *szPath, int options, ...) __attribute__((sentinel));

// Where VLIBCExeclTo puts the program's standard output in its file.
inline constexpr int VLIBC_OUT_TRUNCATE = 0;  // the file is emptied first, as "> file"
inline constexpr int VLIBC_OUT_APPEND = 1;    // written at its end, as ">> file"

// VLIBCExecl with the program's standard output going to the file at
// szOutPath (whatever the options do with the other streams). The file is
// created with mode 0666 less the umask when missing; it must be a regular
// file of one name, never reached through a symbolic link, nor a FIFO or a
// device. Returns as VLIBCExecl; -1 with code 0x0900 when the file cannot be
// used (nothing is run), 0x0D00 for a null path or another outMode.
int VLIBCExeclTo(const char *szOutPath, int outMode, const char *szPath, int options, ...) __attribute__((sentinel));

// VLIBCExecl with options 0xBB and up to four arguments; the first null ends them.
int VLIBCExec(const char *szPath, const char *szArg1, const char *szArg2, const char *szArg3, const char *szArg4);

// Pipe to or from a program started without a shell. Mode letters:
//   r  read what the program writes       w  write the program's standard input
//   e  keep close-on-exec on the stream   p  run as the executable's owner
//   E  with r: capture standard error     B  with r: capture both outputs
// Exactly one of r and w. Returns the stream, or null (error state set).
// A program that cannot be run ends with status 127.
FILE *VLIBCPopen(const char *szPath, const char *szMode, ...) __attribute__((sentinel));
// As VLIBCPopen with a null-ended argument vector (element 0 the program's name).
FILE *VLIBCPopenV(const char *szPath, const char *szMode, char *const rgszArgv[]);
// Closes a stream of VLIBCPopen/VLIBCPopenV and waits for its program.
// Returns the wait status (exit status in bits 8..15), 0 when the child was
// already reaped, or -1 (0x0D00 null stream; 0xE300 not such a stream, which
// is then left open, or the wait failed).
int VLIBCPclose(FILE *pStream);

// One line as fgets reads it, retried when a signal interrupts the read
// (three attempts in all). errno is preserved. Null at end of file or on error.
char *VLIBCProcFgets(char *szBuf, int cbBuf, FILE *pStream);

// One write, retried when a signal interrupts it (three attempts in all); a
// short write is returned as it is. errno is preserved. -1 on failure.
ssize_t VLIBCProcWrite(int fd, const void *pData, size_t cbData);

// Writes the score (-1000..1000) to "/proc/self/oom_score_adj". 0 or -1.
int VLIBCProcSetOomScore(int score);

// 1 when the process exists (also when signalling it is not permitted), else 0.
int VLIBCProcAlive(int pid);

// The unsigned number on the file's first line; 0 when it holds none; -1 when
// the file cannot be opened. Never sets the error state.
long VLIBCPidFileRead(const char *szPath);
