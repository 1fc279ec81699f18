// The driver's small file-system helpers: joining a path, asking whether
// something stands at one, and the path of an open descriptor.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

// "dir/name", with one "/" put between them as they are (a name that starts
// with "/" leaves a doubled one, which the system reads as one).
inline std::string UPDTJoinPath(std::string_view dir, std::string_view name)
{
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path.append(dir).append("/").append(name);
    return path;
}

// The path by which a child of this process (a program given a path) reaches
// what the descriptor has open, whatever has been put at its name since:
// "/proc/PID/fd/N". Usable with close-on-exec set.
inline std::string UPDTDescriptorPath(int fd)
{
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
}

// What stands at a path, its last component not followed (a link counts as
// there, whatever it points to).
enum class UPDT_PATH_STATE {
    ABSENT,   // nothing is there (ENOENT)
    PRESENT,  // something is there: a file, a directory, a link, ...
    UNKNOWN,  // the look failed for another reason (search permission, a file in the path, ...)
};

inline UPDT_PATH_STATE UPDTPathState(const char *szPath)
{
    struct stat st;
    if (lstat(szPath, &st) == 0) return UPDT_PATH_STATE::PRESENT;
    return errno == ENOENT ? UPDT_PATH_STATE::ABSENT : UPDT_PATH_STATE::UNKNOWN;
}

// True when something is known to stand at the path; a failed look counts as
// nothing there. The callers that must not take a failed look for an empty
// place ask UPDTPathState.
inline bool UPDTExists(const char *szPath) { return UPDTPathState(szPath) == UPDT_PATH_STATE::PRESENT; }
inline bool UPDTExists(const std::string &path) { return UPDTExists(path.c_str()); }
