// Version records: what the installed system and the patch are, read from
// their key-value files, and the running system's build number.
#pragma once

#include <cstdint>
#include <cstring>

#include "vlibc/error.h"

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

// The characters of a model identifier that are compared.
inline constexpr int UPDT_UNIQUE_CHARS = 128;

// Whether a patch is for this appliance's model: the model identifiers agree
// in their first UPDT_UNIQUE_CHARS characters. A refusal logs both, at the
// statement of the check that refused (a macro, so the line names its file).
#define UPDT_SAME_MODEL(szSysUnique, szPatchUnique) \
    (std::strncmp((szSysUnique), (szPatchUnique), UPDT_UNIQUE_CHARS) == 0 || \
     (VLIBC_LOG_ERR("Org Unique = [%s], New Unique=[%s]", (szSysUnique), (szPatchUnique)), false))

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

// The running system's build number: "buildnumber" of "/etc.defaults/VERSION"
// read into szBuild (cbBuild bytes, the caller's limit: a longer value fails
// to read) and its leading decimal number in *pBuild (0 when it has none or
// nothing was read). The key-value reader's result: 1 or more when read, 0
// when the key is missing, -1 (error state set) when the file cannot be read
// or the value does not fit. Nothing is logged: each caller has its own line.
int UPDTCurrentBuild(char *szBuild, int cbBuild, long *pBuild);
