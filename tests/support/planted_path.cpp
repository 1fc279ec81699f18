/*
 * Creates an entry of each Planted kind at a path under another user's identity, either in the
 * calling process (PlantHere) or in a forked child (PlantAs), and finds the name root moved such
 * an entry aside to. BecomeUser drops groups, then group, then user, because after setuid the
 * process could no longer change its groups. PlantAs passes PlantHere's errno back as the child's
 * exit status.
 */
#include "support/planted_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "vlibc/child.h"

const char *PlantedName(Planted kind)
{
    switch (kind) {
    case Planted::Link:
        return "Link";
    case Planted::Fifo:
        return "Fifo";
    case Planted::Directory:
        return "Directory";
    case Planted::FullDirectory:
        return "FullDirectory";
    case Planted::File:
        return "File";
    }
    return "?";
}

namespace {

int WriteNew(const std::string &path, const std::string &contents)
{
    // O_EXCL makes the open fail with EEXIST when anything, even a dangling symlink, is already at
    // path, so the file written is always a new one.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    // A short write counts as a failure. errno is saved before close can change it.
    const bool ok = write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    const int err = errno;
    close(fd);
    return ok ? 0 : err;
}

}  // namespace

int BecomeUser(const char *szUser)
{
    const passwd *pw = getpwnam(szUser);
    if (pw == nullptr) return ENOENT;
    if (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) return errno;
    // This catches a passwd entry whose uid is 0: the process must end up without root's rights.
    if (getuid() == 0 || geteuid() == 0) return EPERM;
    umask(022);
    return 0;
}

int PlantHere(Planted kind, const std::string &path, const std::string &arg, const char *szUser)
{
    if (const int err = BecomeUser(szUser); err != 0) return err;

    switch (kind) {
    case Planted::Link:
        return symlink(arg.c_str(), path.c_str()) == 0 ? 0 : errno;
    case Planted::Fifo:
        return mkfifo(path.c_str(), 0666) == 0 ? 0 : errno;
    case Planted::Directory:
        return mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
    case Planted::FullDirectory:
        if (mkdir(path.c_str(), 0755) != 0) return errno;
        return WriteNew(path + "/kept", "kept\n");
    case Planted::File:
        return WriteNew(path, arg);
    }
    return EINVAL;
}

int PlantAs(Planted kind, const std::string &path, const std::string &arg, const char *szUser)
{
    const pid_t pid = fork();
    if (pid < 0) return errno;
    // The result is masked to the low byte because an exit status holds only 8 bits.
    if (pid == 0) _exit(PlantHere(kind, path, arg, szUser) & 0xff);
    int status = 0;
    if (vlibc::ChildProcess(pid).wait(&status) != 0) return errno;
    // A child that did not exit normally gives -1, which no errno equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MovedAsidePath(const std::string &path, const char *szUser)
{
    const passwd *pw = getpwnam(szUser);
    const size_t slash = path.find_last_of('/');
    if (pw == nullptr || slash == std::string::npos) return "";
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    // Example: for "/tmp/x" and a uid of 1000, the prefix is "x.moved-aside.uid1000." and it is
    // looked for in "/tmp".
    const std::string prefix = path.substr(slash + 1) + ".moved-aside.uid" + std::to_string(pw->pw_uid) + ".";
    std::string found;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            // When several names match, the one readdir returns last wins, and readdir's order is
            // not defined.
            if (std::string_view(e->d_name).starts_with(prefix)) found = dir + "/" + e->d_name;
        }
        closedir(d);
    }
    return found;
}
