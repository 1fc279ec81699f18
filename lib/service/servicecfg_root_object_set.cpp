/*
 * Writes a JSON object as a service's config layer file and replaces the old file in one step.
 * KAVOServiceCfgObjectToFile creates the parent directory and writes pretty JSON to an mkstemp
 * file beside the target. It syncs that file and sets its mode to 0644, renames it over the
 * target, then syncs the directory. Readers therefore see either the old file or the new one
 * whole.
 */
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "internal/error/bad_argument.h"
#include "internal/file/dir_sync.h"
#include "kavo/fs.h"
#include "kavo/service.h"
#include "vlibc/error.h"
#include "vlibc/raii.h"

int KAVOServiceCfgRootObjectSet(const char *szServ, json_object *pObj, int nCfgType)
{
    char szPath[KAVO_SERVICE_CFG_PATH_MAX];
    if (KAVOServiceCfgConfigPathGet(nCfgType, szServ, szPath, sizeof(szPath)) < 0) return -1;
    return KAVOServiceCfgObjectToFile(szPath, pObj);
}

int KAVOServiceCfgObjectToFile(const char *szPath, json_object *pObj)
{
    VLIBC_REQUIRE_ARG(szPath != nullptr, "((void *)0) != szPath", -1);
    VLIBC_REQUIRE_ARG(pObj != nullptr, "NULL != pObj", -1);

    const size_t cbPath = std::strlen(szPath) + 1;
    // dirname may modify its argument, so it works on a copy of the path.
    std::unique_ptr<char[]> szDir(new (std::nothrow) char[cbPath]);
    if (!szDir) {
        VLIBC_LOG_ERR("faild to get dir path [%s]", szPath);
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    std::memcpy(szDir.get(), szPath, cbPath);
    const char *szParent = dirname(szDir.get());
    if (KAVOFSMkdirP(szParent, nullptr, 1, 0, 0, 0755) < 0 && errno != EEXIST) {
        // Logged only; creating the temporary file then tells whether the directory is usable.
        VLIBC_LOG_ERR("KAVOFSMkdirP(%s) failed. [0x%04X %s:%d] (%m)", szParent, VLIBCErrGet(), VLIBCErrorGetFile(),
                      VLIBCErrorGetLine());
    }

    // Placed in the target's directory so the rename stays on one file system. mkstemp replaces
    // the six X characters.
    std::string strTemp = std::string(szPath) + ".XXXXXX";
    vlibc::UniqueFd fd(mkstemp(strTemp.data()));
    if (!fd) {
        VLIBC_ERR_SET(ERR_OPEN);
        return -1;
    }
    // Until the rename, the target is untouched and the temporary file is ours to remove.
    vlibc::ScopeGuard removeTemp([&strTemp] { unlink(strTemp.c_str()); });

    if (json_object_to_fd(fd.get(), pObj, JSON_C_TO_STRING_PRETTY) < 0 || fsync(fd.get()) != 0) {
        VLIBC_ERR_SET(ERR_WRITE);
        return -1;
    }
    // mkstemp creates the file with mode 0600, but the target gets 0644.
    if (fchmod(fd.get(), 0644) != 0) {
        VLIBC_LOG_ERR("Fail to chmod [%s]. errno=%m", szPath);
        VLIBC_ERR_SET(ERR_WRITE);
        return -1;
    }
    if (close(fd.release()) != 0) {
        VLIBC_ERR_SET(ERR_WRITE);
        return -1;
    }
    if (rename(strTemp.c_str(), szPath) != 0) {
        VLIBC_ERR_SET(ERR_RENAME);
        return -1;
    }
    removeTemp.dismiss();
    // After the rename, syncing the directory makes the new name itself durable.
    vlibc::internal::SyncParentDir(szPath);
    return 0;
}
