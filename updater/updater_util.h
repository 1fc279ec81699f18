// The updater's utilities: version records, command runner and shared helpers.
#pragma once

// Runs a shell command line and waits for it. 0 when it exited with status 0,
// else -1 (logged).
int UPDTExecute(const char *szCommand);

#include <cstdint>

// Version record of the installed system (or of a system root mounted elsewhere).
// Texts hold at most the number of characters given, plus the terminating zero.
struct UPDT_SYS_INFO {
    int major;
    int minor;
    int version;  // major * 100 + minor % 100
    int buildnumber;
    int buildphase;
    char productversion[33];  // empty when the key is absent
    char unique[129];         // the model identifier
    char os_name[9];          // "HXR" when the key is absent
};

// Version record of the patch; the sizes are unpacked sizes in KiB.
struct UPDT_PATCH_INFO {
    char unique[129];
    char productversion[33];
    int major;
    int minor;
    int buildphase;
    int buildnumber;
    int version;
    std::int64_t extractsize;
    std::int64_t packageextractsize;
    std::int64_t indexdbextractsize;
    std::int64_t kavohdpackimgextractsize;
};

// Version files: the system's below a root directory, the patch's in its directory.
inline constexpr const char *UPDT_SYS_VERSION_FILE = "/etc.defaults/VERSION";
inline constexpr const char *UPDT_SYS_INFO_FILE = "/etc.defaults/kavoinfo.conf";
inline constexpr const char *UPDT_PATCH_VERSION_FILE = "VERSION";

// Reads the version record of the system installed below szRoot ("/" for the
// running one). 0 when read and valid; -1 with *pResult set to
// UPDT_ERR_SYS_VERSION (VERSION key missing or record invalid) or
// UPDT_ERR_SYS_UNIQUE (no model identifier).
int UPDTGetSysInfo(const char *szRoot, UPDT_SYS_INFO *pInfo, int *pResult);
// Reads the patch's VERSION in szPatchDir. 0 when read and valid; -1 with
// *pResult set to UPDT_ERR_PATCH_VERSION (file or key missing, record
// invalid) or UPDT_ERR_PATCH_UNIQUE (no model identifier).
int UPDTGetPatchInfo(const char *szPatchDir, UPDT_PATCH_INFO *pInfo, int *pResult);

// Checksum and size words of a file: each at most 15 characters.
inline constexpr int UPDT_CKSUM_WORD_SIZE = 16;
// Runs "/usr/bin/cksum" on szPath and copies the first two words it prints
// into szCksum and szSize (UPDT_CKSUM_WORD_SIZE bytes each). 0 when both were
// read; -1 (logged, buffers untouched) when the tool cannot be started, fails,
// or prints no such words.
int UPDTGetFileCksum(const char *szPath, char *szCksum, char *szSize);
