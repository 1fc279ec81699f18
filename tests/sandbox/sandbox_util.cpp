/*
 * Gives the sandbox its file and process helpers, and turns every failure into a
 * std::system_error, through ThrowErrno or a filesystem error code, so callers only have to catch.
 * WriteTree lays a FileTree under a base by calling WriteEntry for each path. ReadTree turns a
 * directory back into the same kind of map, keyed by relative path, with kind, mode and contents.
 * RunHost starts a host program with posix_spawn and collects its stdout and stderr through one
 * pipe, and Mount wraps mount(2).
 */
#include "sandbox_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "vlibc/child.h"
#include "vlibc/raii.h"

extern char **environ;

namespace sandbox::detail {

namespace fs = std::filesystem;
using vlibc::UniqueFd;

// The error code is a parameter so that calls such as posix_spawn, which return their code instead
// of setting errno, can report it.
void ThrowErrno(const std::string &what, int err) { throw std::system_error(err, std::generic_category(), what); }

void ThrowErrno(const std::string &what) { ThrowErrno(what, errno); }

void MakeDirs(const std::string &dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw std::system_error(ec, "cannot create " + dir);
}

namespace {

// Loops because write may store only part of the buffer, and retries on EINTR so that a signal
// does not cut the file short.
void WriteAll(int fd, const std::string &data, const std::string &path)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowErrno("cannot write " + path);
        done += static_cast<std::size_t>(n);
    }
}

// Removes what is at path unless it is a directory. On an overlay this makes
// the new file replace the lower one without copying it up first.
void ClearPath(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && unlink(path.c_str()) != 0)
        ThrowErrno("cannot replace " + path);
}

}  // namespace

// Parents are made first so that any kind of entry can land in a new directory; a Regular entry
// leaves the switch and reaches the file-writing steps below.
void WriteEntry(const std::string &path, const File &file)
{
    MakeDirs(fs::path(path).parent_path());
    switch (file.kind) {
    case File::Kind::Directory:
        MakeDirs(path);
        if (chmod(path.c_str(), file.mode) != 0) ThrowErrno("cannot chmod " + path);
        return;
    case File::Kind::Symlink:
        ClearPath(path);
        if (symlink(file.contents.c_str(), path.c_str()) != 0) ThrowErrno("cannot create link " + path);
        return;
    case File::Kind::Copy:
        throw std::invalid_argument("copies are made only in the patch: " + path);
    case File::Kind::Regular:
        break;
    }
    ClearPath(path);
    // After ClearPath only a directory can still be at path; O_EXCL then makes open fail with
    // EEXIST, and the call throws instead of writing into it.
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file.mode));
    if (!fd) ThrowErrno("cannot create " + path);
    WriteAll(fd.get(), file.contents, path);
    // The umask must not narrow the mode the test asked for.
    if (fchmod(fd.get(), file.mode) != 0) ThrowErrno("cannot chmod " + path);
}

void WriteTree(const std::string &base, const FileTree &tree)
{
    for (const auto &[path, file] : tree) {
        // "/etc/x" and "etc/x" both land at base/etc/x, and the key "/" maps to base itself, so a
        // Directory entry there sets the base's own mode.
        const std::string rel = path.starts_with("/") ? path.substr(1) : path;
        WriteEntry(rel.empty() ? base : base + "/" + rel, file);
    }
}

void CopyFile(const std::string &src, const std::string &dst, mode_t mode)
{
    MakeDirs(fs::path(dst).parent_path());
    ClearPath(dst);
    std::error_code ec;
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
    if (ec) throw std::system_error(ec, "cannot copy " + src + " to " + dst);
    // This chmod replaces whatever permissions copy_file gave dst with the requested mode.
    if (chmod(dst.c_str(), mode) != 0) ThrowErrno("cannot chmod " + dst);
}

bool ReadWholeFile(const std::string &path, std::string &contents)
{
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    // contents is cleared only once the file has opened; a read error after that returns false and
    // leaves the bytes read so far in contents.
    contents.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        contents.append(buf, static_cast<std::size_t>(n));
    }
}

std::string ReadOrEmpty(const std::string &path)
{
    std::string contents;
    return ReadWholeFile(path, contents) ? contents : std::string();
}

std::string ReadRegularOrEmpty(const std::string &path)
{
    // O_NOFOLLOW makes open fail on a symbolic link, and O_NONBLOCK keeps open from waiting for a
    // writer on a FIFO; fstat then rejects anything but a regular file, so a device or FIFO yields
    // "".
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::string contents;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Unlike ReadWholeFile, a read error here ends the loop and returns what was read so far
        // instead of failing.
        if (n <= 0) return contents;
        contents.append(buf, static_cast<std::size_t>(n));
    }
}

FileTree ReadTree(const std::string &dir)
{
    FileTree tree;
    std::error_code ec;
    auto it = fs::recursive_directory_iterator(dir, ec);
    if (ec) throw std::system_error(ec, "cannot read " + dir);
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) throw std::system_error(ec, "cannot read " + dir);
        const std::string rel = fs::relative(it->path(), dir).string();
        // Only the top-level lost+found is skipped, together with everything under it; a
        // lost+found deeper down is read like any other directory.
        if (it.depth() == 0 && rel == "lost+found") {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0) ThrowErrno("cannot stat " + it->path().string());
        File entry;
        // Keeps the permission bits and the setuid, setgid and sticky bits, and drops the
        // file-type bits that kind already records.
        entry.mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            entry.kind = File::Kind::Directory;
        } else if (S_ISLNK(st.st_mode)) {
            entry.kind = File::Kind::Symlink;
            entry.contents = fs::read_symlink(it->path()).string();
        } else if (!ReadWholeFile(it->path(), entry.contents)) {
            ThrowErrno("cannot read " + it->path().string());
        }
        tree.emplace(rel, std::move(entry));
    }
    return tree;
}

// Returns the exit code, or 128 plus the signal number when the program was killed, so SIGKILL (9)
// gives 137. argv[0] must be a path, because posix_spawn does not search PATH.
int RunHost(const std::vector<std::string> &argv, std::string *output)
{
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps the pipe's original descriptors out of the child; the dup2 copies onto
    // stdout and stderr do not carry the flag, so only those copies survive exec.
    if (pipe2(fds, O_CLOEXEC) != 0) ThrowErrno("pipe");
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) ThrowErrno("cannot start " + argv[0], rc);
    // Closing the parent's write end is what lets read see end of file once the child exits; with
    // it open, the loop below would never end.
    writeEnd.reset();

    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    if (vlibc::ChildProcess(pid).wait(&status) != 0) ThrowErrno("waitpid");
    if (output) *output = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Mount(const std::string &source, const std::string &target, const std::string &type, unsigned long flags,
           const std::string &data)
{
    // An empty type or data becomes a null pointer, which is the form mount(2) takes when a flag
    // such as MS_BIND leaves them unused.
    if (mount(source.c_str(), target.c_str(), type.empty() ? nullptr : type.c_str(), flags,
              data.empty() ? nullptr : data.c_str()) != 0)
        ThrowErrno("cannot mount " + type + " " + source + " at " + target);
}

}  // namespace sandbox::detail
