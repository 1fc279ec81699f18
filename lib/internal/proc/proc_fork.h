// The fork with a child plan, for VLIBCProcForkEx and the library's runners.
#pragma once

#include "internal/proc/child_plan.h"

namespace vlibc::internal {

// Flushes the caller's output streams and forks; the child carries the plan
// out. Parent: the child's id, or 1 after a successful detach; child: 0; -1
// on failure (code 0x9700 when the fork failed; no code for a failed detach).
int ForkWithPlan(const ChildPlan &plan);

}  // namespace vlibc::internal
