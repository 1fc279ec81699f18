// Version hooks and their runner.
#include "checks/updater_hook.h"

#include <sys/wait.h>
#include <unistd.h>

#include "checks/ccc.h"
#include "common/updater_util.h"
#include "updater/result.h"
#include "vlibc/child.h"
#include "vlibc/error.h"
#include "vlibc/proc.h"

namespace {

// The running build; 0 when it cannot be read.
std::uint32_t CurrentBuild()
{
    char szBuild[16] = {};
    long build = 0;
    if (UPDTCurrentBuild(szBuild, sizeof(szBuild), &build) < 1) {
        VLIBC_LOG_ERR("Failed to get buildnum from %s", UPDT_SYS_VERSION_FILE);
    }
    // When the build cannot be read, build keeps its initial 0, so no hook with a nonzero version
    // is ever skipped (version < 0 never holds for an unsigned version).
    return static_cast<std::uint32_t>(build);
}

}  // namespace

// The cluster gate runs for every build (version 0) and, being hard, its refusal stops the update;
// the entry with a null action ends the table.
const UPDT_HOOK gUpdtPreHooks[] = {
    {0, UPDTPreHookCluster, UPDT_HOOK_TYPE_HARD},
    {0, nullptr, 0},
};

// Only the end entry is here, so walking this table runs nothing and returns UPDT_OK.
const UPDT_HOOK gUpdtPostHooks[] = {
    {0, nullptr, 0},
};

std::int32_t UPDTPreHookCluster() { return UPDTCCCGate(); }

int UPDTRunHooks(int mode)
{
    const std::uint32_t build = CurrentBuild();
    // Any mode other than UPDT_HOOK_PRE walks the post-hook table.
    if (mode == UPDT_HOOK_PRE) return UPDTRunHookTable(gUpdtPreHooks, 1, build);
    return UPDTRunHookTable(gUpdtPostHooks, 0, build);
}

int UPDTRunHookTable(const UPDT_HOOK *pTable, int blPre, std::uint32_t build)
{
    for (const UPDT_HOOK *pHook = pTable; pHook->action; ++pHook) {
        const int result = UPDTHookExecute(pHook, build);
        if (result == 0) continue;
        // A failing post-hook is logged and the walk goes on; a failing soft pre-hook is passed
        // over here without a log of its own.
        if (!blPre) {
            VLIBC_LOG_ERR("post-hook of version %d failed, err=%d", pHook->version, result);
        } else if (pHook->type == UPDT_HOOK_TYPE_HARD) {
            VLIBC_LOG_ERR("upgrade flow is interruptted by hard type pre-hook, err=%d", result);
            return result;
        }
    }
    return UPDT_OK;
}

int UPDTHookExecute(const UPDT_HOOK *pHook, std::uint32_t build)
{
    // An entry without action is a table's end, not a hook.
    if (!pHook || !pHook->action) {
        VLIBC_LOG_ERR("bad parameter");
        return -1;
    }
    if (pHook->version != 0) {
        // A hook applies up to and including its own build: version 7000 is skipped for build 7100
        // (returns 0) but runs for build 7000.
        if (pHook->version < build) return 0;
        VLIBC_LOG_ERR("execute hook action for version: %d", pHook->version);
    }
    const int result = UPDTHookFork(pHook->action);
    if (result != 0) {
        VLIBC_LOG_ERR("failed to execute action: %d", pHook->version);
    }
    return result;
}

int UPDTHookFork(std::int32_t (*action)())
{
    const int pid = VLIBCProcFork();
    if (pid < 0) {
        VLIBC_LOG_ERR("fork failed");
        return -1;
    }
    if (pid == 0) {
        // Only the low 8 bits of the result reach the parent.
        _exit(action());
    }

    int status = 0;
    // A failed wait is reported as -1, the same as a failed fork.
    if (vlibc::ChildProcess(pid).wait(&status) != 0) {
        VLIBC_LOG_ERR("failed to wait for hook action, errno=%m");
        return -1;
    }
    if (WIFSIGNALED(status)) {
        // A crashed action must not pass as a successful one.
        VLIBC_LOG_ERR("hook action killed by signal %d", WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
