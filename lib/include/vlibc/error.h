// Process-wide error state of the platform library and the log-line helpers
// every component uses.
#pragma once

#include <syslog.h>

// Error codes: 16-bit values whose low byte is zero, printed as "0x%04X".
enum : int {
    ERR_BUFFER_TOO_SMALL = 0x0100,
    ERR_OUT_OF_MEMORY = 0x0200,
    ERR_VALIDATE_NO_FILE = 0x0700,
    ERR_NOT_DIRECTORY = 0x0800,
    ERR_OPEN = 0x0900,
    ERR_READ = 0x0A00,
    ERR_WRITE = 0x0B00,
    ERR_BAD_PARAMETER = 0x0D00,
    ERR_NOT_FOUND = 0x2000,
    ERR_STAT = 0x2700,
    ERR_RENAME = 0x2800,
    ERR_SYSTEM = 0x2A00,
    ERR_MKDIR = 0x3C00,
    ERR_WRONG_TYPE = 0x4000,
    ERR_UNICODE = 0x8000,
    ERR_PIPE = 0x8100,
    ERR_FORK = 0x9700,
    ERR_PATH_COMPONENT = 0xA100,
    ERR_JOIN_TOO_LONG = 0xBF00,
    ERR_NOT_POPEN_STREAM = 0xE300,
};

void VLIBCErrSet(int code, const char *file, int line);
int VLIBCErrGet();
const char *VLIBCErrorGetFile();
int VLIBCErrorGetLine();

// Appends text and one newline to the file at path (created when missing).
int VLIBCErrorLogSet(const char *path, const char *text);

// Records a failure at the statement that detected it. Inside lib/ the file
// name is relative to the library's source root.
#define VLIBC_ERR_SET(code) VLIBCErrSet((code), __FILE__, __LINE__)

// One system-log line in the program's format: "<file>:<line> <message>".
#define VLIBC_LOG(prio, fmt, ...) syslog((prio), "%s:%d " fmt, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define VLIBC_LOG_ERR(fmt, ...) VLIBC_LOG(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)

// A line about a failed library call: the message followed by the error state
// in brackets, "[0x%04X file:line]". The message carries its own spacing.
#define VLIBC_LOG_ERR_STATE(fmt, ...) \
    syslog(LOG_ERR, "%s:%d " fmt "[0x%04X %s:%d]", __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__, VLIBCErrGet(), \
           VLIBCErrorGetFile(), VLIBCErrorGetLine())
