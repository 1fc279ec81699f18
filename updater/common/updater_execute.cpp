#include "common/updater_execute.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "vlibc/error.h"
#include "vlibc/raii.h"

int UPDTExecute(const char *szCommand)
{
    if (szCommand == nullptr) return -1;
    const int ret = std::system(szCommand);
    if (ret == -1) {
        VLIBC_LOG_ERR("%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, szCommand, -1);
        return -1;
    }
    // A shell ended by a signal did not finish the command: it fails like a
    // non-zero exit, reported as the shell would (128 + the signal number).
    const int status = WIFSIGNALED(ret) ? 128 + WTERMSIG(ret) : WEXITSTATUS(ret);
    if (status != 0) {
        VLIBC_LOG_ERR("%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, szCommand, status);
        return -1;
    }
    return 0;
}

bool UPDTIsRegularPatchFile(const char *szPath)
{
    const vlibc::UniqueFd fd(open(szPath, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    VLIBC_LOG_ERR("%s is not a regular file of the patch", szPath);
    return false;
}
