// Every exit code of the program, with its name and meaning. Published: the
// programs that start the updater or follow a run explain its exit status
// with this table.
//
// A mode, a check or a stage hands back one of these; the process exits with
// it, and the update run also writes it negated under the current progress
// letter. The shell sees the code modulo 256 (-1 as 255). Two causes share 16;
// each has its own name. The hook passes also hand through what a hook action
// returned (128 + a signal number for a crashed action).
#pragma once

#include <string>

// X(name, code, meaning), one row per code and cause, in code order.
#define UPDT_RESULT_TABLE(X) \
    X(UPDT_OK, 0, "success (also -h)") \
    X(UPDT_FAILED, -1, \
      "option error; -d outside a network installation; the recover patch does not verify (-a); the boot-loader " \
      "update failed at every attempt (-f)") \
    X(UPDT_ERR_OPEN_CWD, 1, "the current directory cannot be opened") \
    X(UPDT_ERR_RETURN_CWD, 2, "the directory the update run started in cannot be re-entered at its end") \
    X(UPDT_ERR_CHDIR, 3, "the patch directory cannot be entered") \
    X(UPDT_ERR_MOUNT_ROOT, 5, "the disks' system partition cannot be mounted at /tmpRoot") \
    X(UPDT_ERR_SYS_VERSION, 6, "the installed system's VERSION lacks a key or fails validation") \
    X(UPDT_ERR_PATCH_VERSION, 7, "the patch's VERSION is missing, empty, unreadable, lacks a key or fails validation") \
    X(UPDT_ERR_SYS_UNIQUE, 8, "the installed system's model identifier cannot be read") \
    X(UPDT_ERR_PATCH_UNIQUE, 9, "the patch's model identifier cannot be read") \
    X(UPDT_ERR_BUILD_NOT_NEWER, 10, "the patch's build is not newer than the installed one") \
    X(UPDT_ERR_OTHER_MODEL, 12, "the patch is for another model") \
    X(UPDT_ERR_MAJOR_VERSION, 13, "a major version below 2 (or no memory for the upgrade path rules)") \
    X(UPDT_ERR_BACKUP_IMAGES, 15, "the boot images cannot be backed up") \
    X(UPDT_ERR_INSTALL_IMAGES, 16, "the boot images cannot be installed") \
    X(UPDT_ERR_NO_SPACE, 16, "no room on the system partition or on the data volumes") \
    X(UPDT_ERR_FLASH_SETUP, 19, "the boot image table cannot be set up, or the boot-loader script cannot be started") \
    X(UPDT_ERR_UPGRADE_REFUSED, 20, \
      "the installed release must first be upgraded to an intermediate one, or enabled packages would stop working") \
    X(UPDT_ERR_FLASH, 21, "BIOS, boot partition, verification or factory partition failure") \
    X(UPDT_ERR_PAYLOAD, 26, "the root-file-system archive or its checksum cannot be staged") \
    X(UPDT_ERR_SIGNATURE, 30, \
      "the appliance holds a patch key and the patch is unsigned, signed by an unknown key or does not match its " \
      "signed manifest, or the key directory is not root's alone") \
    X(UPDT_ERR_CCC_INCOMPATIBLE, 56, "the virtualization cluster refuses an incompatible upgrade") \
    X(UPDT_ERR_CCC_FAILED, 57, "the virtualization cluster gate failed to prepare the cluster") \
    X(UPDT_ERR_CCC_PREPARE, 58, "the virtualization cluster's preparation refuses the upgrade") \
    X(UPDT_ERR_HA_BACKUP, 61, "the recover-patch backup failed on a high-availability platform") \
    X(UPDT_NOTICE_TO_SHOW, 62, "the incompatible-package notice has a reason to show, or could not be made")

enum UPDT_RESULT : int {
#define UPDT_RESULT_ENUMERATOR(name, code, meaning) name = (code),
    UPDT_RESULT_TABLE(UPDT_RESULT_ENUMERATOR)
#undef UPDT_RESULT_ENUMERATOR
};

// The table as data, for the programs and documents that explain a code.
struct UPDT_RESULT_INFO {
    int code;
    const char *szName;
    const char *szMeaning;
};

inline constexpr UPDT_RESULT_INFO kUpdtResults[] = {
#define UPDT_RESULT_ROW(name, code, meaning) {(code), #name, (meaning)},
    UPDT_RESULT_TABLE(UPDT_RESULT_ROW)
#undef UPDT_RESULT_ROW
};

// Each row of the table by its name, for what tells apart the causes that
// share a code: kUpdtResults[static_cast<size_t>(UPDT_CAUSE::NAME)].
enum class UPDT_CAUSE : unsigned {
#define UPDT_CAUSE_ENUMERATOR(name, code, meaning) name,
    UPDT_RESULT_TABLE(UPDT_CAUSE_ENUMERATOR)
#undef UPDT_CAUSE_ENUMERATOR
};

constexpr const UPDT_RESULT_INFO &UPDTResultRow(UPDT_CAUSE cause) { return kUpdtResults[static_cast<unsigned>(cause)]; }

// What an exit status means, as the shell sees it (-1 as 255): every cause
// of that code, "NAME: meaning; or NAME: meaning"; empty for a code not in the
// table (a hook pass hands through what a hook action returned).
inline std::string UPDTResultMeaning(int status)
{
    std::string meaning;
    for (const UPDT_RESULT_INFO &result : kUpdtResults) {
        if ((result.code & 0xFF) != (status & 0xFF)) continue;
        if (!meaning.empty()) meaning += "; or ";
        meaning += std::string(result.szName) + ": " + result.szMeaning;
    }
    return meaning;
}
