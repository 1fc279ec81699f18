// Per-process caching of a capability answer: evaluated on the first call,
// the stored value returned afterwards.
#pragma once

namespace vlibc::internal {

inline int CachedCapability(int &checked, int &value, int (*evaluate)())
{
    if (!checked) {
        checked = 1;
        value = evaluate();
    }
    return value;
}

}  // namespace vlibc::internal
