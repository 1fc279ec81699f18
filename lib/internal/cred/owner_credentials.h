// Running a program as its executable's owner: the owner and the groups are
// looked up in the parent before the fork, so the child only makes the
// async-signal-safe calls that switch to them. A failure to set the groups in
// the child is sent back to the parent, which logs it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "vlibc/raii.h"

namespace vlibc::internal {

class OwnerCredentials {
public:
    // Parent, before the fork: the owner of the program (links followed) and
    // its groups. False when they cannot be found (logged); the child must
    // then end without running the program.
    bool Prepare(const char *szPath);
    // Child: supplementary groups, then the ids. Async-signal-safe.
    bool Apply() const;
    // Parent, after the fork: logs a failure the child reported.
    void CollectChildReport();
    // The child's end of the report channel (-1 when there is none).
    int childFd() const { return wr_.get(); }

private:
    bool blPrepared_ = false;
    bool blEffectiveOnly_ = false;
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::vector<gid_t> groups_;
    UniqueFd rd_;
    UniqueFd wr_;
};

}  // namespace vlibc::internal
