// A name inside a directory reached without following links: every component
// of the name but the last must be a directory of its own, not a link to one,
// so a "sub" that links to "/" cannot lead a manifest's name out of the
// directory. The last component is the caller's to look at (lstat, open with
// O_NOFOLLOW), as it was before.
#pragma once

#include <string>
#include <string_view>

#include "vlibc/raii.h"

namespace vlibc::internal {

// Opens the directory that holds name's last component, from dirFd one
// component at a time without following a link (empty and "." components
// skipped), into parent, and puts the last component in last. When name has
// no "/", parent stays empty: the directory is dirFd itself. 0, or the error
// of the open that failed (ENOTDIR for a link or anything else that is not a
// directory).
int OpenParentBeneath(int dirFd, std::string_view name, vlibc::UniqueFd &parent, std::string &last);

class NameBeneath {
public:
    // Opens the components of name on the way, one by one, from szDir. 0, or
    // the error of the open that failed (ENOTDIR for a link or anything else
    // that is not a directory).
    int resolve(const char *szDir, std::string_view name);

    // A path to the name that goes through the directory opened last, never
    // through its components again: the directory's own path joined with the
    // name when the name has no "/"; otherwise "/proc/PID/fd/N/" and the last
    // component, which this process and its children (as root) can use.
    const std::string &path() const { return path_; }

private:
    vlibc::UniqueFd parent_;
    std::string path_;
};

}  // namespace vlibc::internal
