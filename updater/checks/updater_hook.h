// Version hooks: extra work or an extra veto before ("pre") or after ("post")
// an update, bound to the build the system is coming from. Each action runs in
// a child process, so a crashing or exiting action cannot take the runner
// with it.
#pragma once

#include <cstdint>

// Entries of a hook table; a table ends with an entry without action.
struct UPDT_HOOK {
    std::uint32_t version;     // build the hook belongs to; 0: every build
    std::int32_t (*action)();  // the work; 0 means success
    std::int32_t type;         // UPDT_HOOK_TYPE_HARD or soft
};

// A failing hard pre-hook stops the update flow; any other type is soft.
inline constexpr std::int32_t UPDT_HOOK_TYPE_HARD = 2;

// Selector of UPDTRunHooks for the pre-hooks; any other value runs the post-hooks.
inline constexpr int UPDT_HOOK_PRE = 1;
inline constexpr int UPDT_HOOK_POST = 0;

// The tables the updater ships.
extern const UPDT_HOOK gUpdtPreHooks[];
extern const UPDT_HOOK gUpdtPostHooks[];

// Cluster compatibility action: UPDT_OK when the system is not a cluster
// member or the cluster is prepared, else the gate's refusal code
// (UPDT_ERR_CCC_INCOMPATIBLE, UPDT_ERR_CCC_FAILED or UPDT_ERR_CCC_PREPARE).
std::int32_t UPDTPreHookCluster();

// Runs the shipped pre-hooks (mode UPDT_HOOK_PRE) or post-hooks for the build
// in "/etc.defaults/VERSION". Returns 0, or for the pre-hooks the result of
// the first failing hard hook.
int UPDTRunHooks(int mode);

// Walks one table for the given build as UPDTRunHooks does.
int UPDTRunHookTable(const UPDT_HOOK *pTable, int blPre, std::uint32_t build);

// Runs the entry when it applies to the build (version 0, or version >= build).
// Returns 0 or the action's result; -1 for a missing entry.
int UPDTHookExecute(const UPDT_HOOK *pHook, std::uint32_t build);

// Runs the action in a child process and returns its exit status (0..255).
// A child ended by a signal counts as failed: 128 + the signal number.
// -1 when no child could be created or waited for.
int UPDTHookFork(std::int32_t (*action)());
