// Building and tearing down the simulated appliance.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "sandbox.h"
#include "sandbox_state.h"
#include "sandbox_util.h"
#include "vlibc/child.h"

namespace sandbox {

namespace fs = std::filesystem;
using detail::ThrowErrno;
using vlibc::UniqueFd;

File File::executable(std::string text)
{
    File f(std::move(text));
    f.mode = 0755;
    return f;
}

// The contents of a symlink File hold the link target, not data. Mode 0777 is what symlinks
// report.
File File::symlink(std::string target)
{
    File f(std::move(target));
    f.kind = Kind::Symlink;
    f.mode = 0777;
    return f;
}

File File::directory(mode_t mode)
{
    File f;
    f.kind = Kind::Directory;
    f.mode = mode;
    return f;
}

// For a Copy entry, contents hold a path inside the sandbox, not the data. For the patch, build
// replaces it with that file's bytes, read from the built root before the patch tree is written.
File File::copyOf(std::string inside, mode_t mode)
{
    File f(std::move(inside));
    f.kind = Kind::Copy;
    f.mode = mode;
    return f;
}

namespace {

// A platform stand-in: its path inside, the built file, and where the
// machine's own program of that path is kept ("" for nowhere).
struct StandIn {
    const char *inside;
    const char *file;
    const char *original;
};
// Build copies each entry in unless the appliance hides that path or gives its own recorded
// program for it.
constexpr StandIn kStandIns[] = {
#include "sandbox_standins.inc"
};

constexpr const char *kBasePrefix = "appliance-sandbox.";

// Signal 0 only checks that the process exists. EPERM means it exists under another user, so it
// counts as alive.
bool PidAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Removes the empty base directories left by processes that died with a
// sandbox alive (their mounts went with their namespace).
void RemoveStaleBases()
{
    vlibc::UniqueDir dir(opendir("/tmp"));
    if (!dir) return;
    while (const dirent *e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (!name.starts_with(kBasePrefix)) continue;
        // Names look like prefix + pid + ".XXXXXX". atoi stops at the dot, so
        // "appliance-sandbox.4242.ab12Cd" yields 4242. rmdir removes only empty directories, so a
        // base that still holds anything stays.
        const pid_t owner = static_cast<pid_t>(std::atoi(name.c_str() + std::strlen(kBasePrefix)));
        if (owner > 0 && !PidAlive(owner)) rmdir(("/tmp/" + name).c_str());
    }
}

// Creates the missing parents of path in the overlay's upper layer with the
// machine's own modes and owners, so the merged view keeps them.
void MakeUpperParents(const std::string &upper, const std::string &path)
{
    std::string sofar;
    // For "/var/lib/x/f", sofar goes "/var", "/var/lib", "/var/lib/x". A parent that is missing on
    // the machine gets 0755 and this process's owner.
    for (const auto &part : fs::path(path).parent_path().relative_path()) {
        sofar.append(1, '/').append(part.string());
        const std::string dir = upper + sofar;
        struct stat st {};
        if (stat(dir.c_str(), &st) == 0) continue;
        struct stat host {};
        const bool onHost = stat(sofar.c_str(), &host) == 0 && S_ISDIR(host.st_mode);
        if (mkdir(dir.c_str(), onHost ? host.st_mode & 07777 : 0755) != 0) ThrowErrno("cannot create " + dir);
        if (onHost && chown(dir.c_str(), host.st_uid, host.st_gid) != 0) ThrowErrno("cannot chown " + dir);
    }
}

// A directory whose lower contents the sandbox hides (it starts empty).
void MakeOpaque(const std::string &upper, const std::string &path)
{
    MakeUpperParents(upper, path);
    const std::string dir = upper + path;
    struct stat host {};
    const bool onHost = stat(path.c_str(), &host) == 0 && S_ISDIR(host.st_mode);
    if (mkdir(dir.c_str(), onHost ? host.st_mode & 07777 : 0755) != 0) ThrowErrno("cannot create " + dir);
    // The opaque attribute makes the overlay ignore the lower directory's entries. Without it, the
    // machine's files would show through.
    if (setxattr(dir.c_str(), "trusted.overlay.opaque", "y", 1, 0) != 0) ThrowErrno("cannot make opaque " + dir);
}

// A path of the machine's root that does not exist in the sandbox.
void MakeWhiteout(const std::string &upper, const std::string &path)
{
    MakeUpperParents(upper, path);
    const std::string node = upper + path;
    // A character device 0/0 in the upper layer is the overlay's whiteout: the merged view shows
    // no entry at that path.
    if (mknod(node.c_str(), S_IFCHR, makedev(0, 0)) != 0) ThrowErrno("cannot hide " + path);
}

void MakeDeviceNodes(const std::string &dev)
{
    struct Node {
        const char *name;
        unsigned major, minor;
    };
    static constexpr Node kNodes[] = {{"null", 1, 3},   {"zero", 1, 5},    {"full", 1, 7},
                                      {"random", 1, 8}, {"urandom", 1, 9}, {"tty", 5, 0}};
    for (const Node &n : kNodes) {
        const std::string path = dev + "/" + n.name;
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(n.major, n.minor)) != 0) ThrowErrno("cannot create " + path);
        // The mode given to mknod is reduced by the umask, so chmod sets 0666 afterwards.
        chmod(path.c_str(), 0666);
    }
    // These links resolve through the opening process's own descriptors, as on a normal /dev.
    detail::WriteEntry(dev + "/fd", File::symlink("/proc/self/fd"));
    detail::WriteEntry(dev + "/stdin", File::symlink("/proc/self/fd/0"));
    detail::WriteEntry(dev + "/stdout", File::symlink("/proc/self/fd/1"));
    detail::WriteEntry(dev + "/stderr", File::symlink("/proc/self/fd/2"));
    detail::WriteEntry(dev + "/pts", File::directory());
    detail::WriteEntry(dev + "/shm", File::directory(01777));
}

std::string CapabilityLines(const std::map<std::string, std::string> &capabilities)
{
    std::string text;
    // Each pair becomes one line, key="value", in key order. For example, supportraid and yes give
    // supportraid="yes".
    for (const auto &[key, value] : capabilities) text += key + "=\"" + value + "\"\n";
    return text;
}

}  // namespace

namespace {
// The process's namespaces belong to one sandbox at a time.
bool gSandboxAlive = false;
}  // namespace

Sandbox::Sandbox(const Appliance &appliance, const Patch &patch) : state_(std::make_unique<State>())
{
    // Namespaces are per process, so a second Sandbox would share and undo the first one's. If
    // build fails partway, teardown undoes what was done before the exception goes on.
    if (gSandboxAlive) throw std::runtime_error("another Sandbox is alive in this process");
    gSandboxAlive = true;
    try {
        build(appliance, patch);
    } catch (...) {
        teardown();
        gSandboxAlive = false;
        throw;
    }
}

Sandbox::~Sandbox()
{
    teardown();
    gSandboxAlive = false;
}

void Sandbox::build(const Appliance &appliance, const Patch &patch)
{
    State &s = *state_;
    RemoveStaleBases();

    // Own namespaces: nothing mounted or created below is seen by the machine.
    s.savedMnt.reset(open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
    // Descriptors to the current mount and IPC namespaces and the working directory. Teardown uses
    // them to return with setns and fchdir.
    s.savedIpc.reset(open("/proc/self/ns/ipc", O_RDONLY | O_CLOEXEC));
    s.savedCwd.reset(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!s.savedMnt || !s.savedIpc || !s.savedCwd) ThrowErrno("cannot keep the current namespaces");
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) {
        // Unsharing the mount namespace also unshares file-system attributes, and that fails with
        // EINVAL when other threads share them.
        if (errno == EINVAL) throw std::runtime_error("cannot enter new namespaces: the process has threads");
        ThrowErrno("unshare");
    }
    s.unshared = true;
    // Recursive private propagation, so no mount made below reaches the machine's namespace.
    detail::Mount("none", "/", "", MS_REC | MS_PRIVATE, "");

    // mkdtemp fills in the XXXXXX. The pid in the name lets RemoveStaleBases tell whether the
    // owner still lives.
    std::string base = "/tmp/" + std::string(kBasePrefix) + std::to_string(getpid()) + ".XXXXXX";
    if (!mkdtemp(base.data())) ThrowErrno("mkdtemp");
    s.base = base;
    s.baseCreated = true;
    // Every layer, image and node lives on this tmpfs, so unmounting it in teardown drops them all
    // at once.
    detail::Mount("sandbox", base, "tmpfs", 0, "mode=0755");
    s.baseMounted = true;

    const std::string upper = base + "/upper";
    root_ = base + "/root";
    detail::MakeDirs(upper);
    detail::MakeDirs(base + "/work");
    detail::MakeDirs(root_);
    detail::MakeDirs(base + "/nodes");
    detail::MakeDirs(base + "/scratch");

    // The upper layer starts with the appliance's own empty directories and
    // whiteouts for what the appliance lacks.
    MakeOpaque(upper, "/etc.defaults");
    MakeOpaque(upper, "/var/log");
    for (const std::string &path : appliance.absent) MakeWhiteout(upper, path);
    // Hidden only when the machine has /initrd; with initrd set, the sandbox creates it as a
    // directory later instead.
    if (!appliance.initrd && access("/initrd", F_OK) == 0) MakeWhiteout(upper, "/initrd");
    // The machine's root is the lower layer. Every write inside lands in upper, and the machine's
    // files stay unchanged.
    detail::Mount("overlay", root_, "overlay", 0, "lowerdir=/,upperdir=" + upper + ",workdir=" + base + "/work");

    detail::Mount("proc", root_ + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "");
    detail::Mount("tmpfs", root_ + "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    detail::Mount("tmpfs", root_ + "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    detail::Mount("tmpfs", root_ + "/dev", "tmpfs", MS_NOSUID, "mode=0755");
    MakeDeviceNodes(root_ + "/dev");
    // A plain tmpfs, so /sys shows only the files written below, such as product_name. The tmpfs
    // over /proc/sys/kernel likewise holds only the kavo_* answers.
    detail::Mount("sysfs", root_ + "/sys", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755");
    detail::Mount("sysctl", root_ + "/proc/sys/kernel", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0555");
    if (appliance.hwVersion) detail::WriteEntry(root_ + "/proc/sys/kernel/kavo_hw_version", *appliance.hwVersion);
    if (appliance.installFlag) detail::WriteEntry(root_ + "/proc/sys/kernel/kavo_install_flag", *appliance.installFlag);
    if (appliance.productName) detail::WriteEntry(root_ + "/sys/class/dmi/id/product_name", *appliance.productName);

    // Block devices.
    std::map<std::string, const Partition *> devices;
    if (appliance.boot1) devices["/dev/kavoboot1"] = &*appliance.boot1;
    if (appliance.boot2) devices["/dev/kavoboot2"] = &*appliance.boot2;
    if (appliance.systemPartition) devices[appliance.systemDevice] = &*appliance.systemPartition;
    // Keyed by path, so an entry of appliance.devices with a path such as /dev/kavoboot1 replaces
    // the one set above. Iteration is in path order, which fixes the disk numbers.
    for (const auto &[path, partition] : appliance.devices) devices[path] = &partition;
    for (const auto &[path, partition] : devices) {
        // The image is numbered by its loop index, so the first device in path order gets
        // disk0.img. s.devices maps the path to that index for deviceNumber and partitionFiles.
        const std::string name = std::to_string(s.loops.size());
        const std::string image = base + "/scratch/disk" + name + ".img";
        detail::MakePartitionImage(*partition, image, base + "/scratch/disk" + name + ".d");
        s.loops.emplace_back(image, base + "/nodes");
        s.devices[path] = s.loops.size() - 1;
        const std::string node = root_ + path;
        detail::MakeDirs(fs::path(node).parent_path());
        // The node carries the loop device's number, so programs opening it reach the image. The
        // staging tree is removed once the image exists.
        if (mknod(node.c_str(), S_IFBLK | 0660, s.loops.back().device()) != 0) ThrowErrno("cannot create " + node);
        fs::remove_all(base + "/scratch/disk" + name + ".d");
    }

    for (const Volume &v : appliance.volumes) {
        const std::string target = root_ + v.mountPoint;
        detail::MakeDirs(target);
        // A size-limited tmpfs per volume. Its files are written before the optional read-only
        // remount, since writes would fail after it.
        detail::Mount(v.source, target, "tmpfs", MS_NOSUID | MS_NODEV,
                      "size=" + std::to_string(v.sizeKiB) + "k,mode=0755");
        detail::WriteTree(target, v.files);
        if (v.readOnly) detail::Mount("", target, "", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, "");
    }

    detail::WriteTree(root_, appliance.files);
    // The capability lines are appended to the given kavoinfo.conf, or to an empty file if none
    // was given. This entry overwrites the one WriteTree just wrote.
    if (!appliance.capabilities.empty()) {
        const std::string path = "/etc.defaults/kavoinfo.conf";
        const auto given = appliance.files.find(path);
        File conf = given != appliance.files.end() ? given->second : File();
        conf.contents += CapabilityLines(appliance.capabilities);
        detail::WriteEntry(root_ + path, conf);
    }
    if (appliance.initrd) detail::WriteEntry(root_ + "/initrd", File::directory());
    for (const auto &[inside, file] : appliance.hostFiles) {
        struct stat host {};
        if (stat(file.c_str(), &host) != 0) ThrowErrno("cannot copy " + file + " into the sandbox");
        // Machine files are copied in with their permission bits; a missing one stops the build.
        detail::CopyFile(file, root_ + inside, host.st_mode & 07777);
    }
    buildDevices(appliance);

    auto hidden = [&](const std::string &path) {
        return std::find(appliance.absent.begin(), appliance.absent.end(), path) != appliance.absent.end();
    };
    for (const StandIn &standIn : kStandIns) {
        if (hidden(standIn.inside) || appliance.programs.count(standIn.inside)) continue;
        struct stat host {};
        if (*standIn.original && stat(standIn.inside, &host) == 0)
            detail::CopyFile(standIn.inside, root_ + standIn.original, host.st_mode & 07777);
        detail::CopyFile(standIn.file, root_ + standIn.inside, 0755);
    }
    for (const auto &[path, program] : appliance.programs) {
        // The behaviour entry has three parts: the exit status line, the installed path line, then
        // the output. The recorder parses it in that order.
        detail::CopyFile(SANDBOX_RECORDER, root_ + path, 0755);
        // The stand-in finds its behaviour by the path it runs from, which
        // links like /sbin -> usr/sbin change.
        std::string resolved = fs::weakly_canonical(root_ + path).string();
        // weakly_canonical follows links such as /sbin -> usr/sbin, so /sbin/foo is stored under
        // /usr/sbin/foo. If the result leaves root_, the path as given is used instead.
        resolved = resolved.starts_with(root_ + "/") ? resolved.substr(root_.size()) : path;
        detail::WriteEntry(root_ + kProgramDir + resolved,
                           std::to_string(program.exitStatus) + "\n" + path + "\n" + program.out);
    }

    if (appliance.uname) {
        detail::WriteEntry(root_ + kUnameAnswer,
                           "machine=" + appliance.uname->machine + "\nrelease=" + appliance.uname->release + "\n");
        detail::CopyFile(SANDBOX_UNAME_LAYER, root_ + kUnameLayer, 0755);
        // The uname layer is recorded in the state as the preload for programs the sandbox runs.
        s.preload = kUnameLayer;
    }

    patchDir_ = patch.dir;
    detail::MakeDirs(root_ + patch.dir);
    FileTree patchFiles = patch.files;
    // Copy entries are read from the finished root, so the patch can copy files that the appliance
    // build put there.
    for (auto &[path, file] : patchFiles) {
        if (file.kind != File::Kind::Copy) continue;
        std::string contents;
        if (!detail::ReadWholeFile(root_ + file.contents, contents)) ThrowErrno("cannot read " + file.contents);
        file.kind = File::Kind::Regular;
        file.contents = std::move(contents);
    }
    detail::WriteTree(root_ + patch.dir, patchFiles);
    if (patch.withUpdater) detail::CopyFile(SANDBOX_UPDATER, root_ + updaterPath(), 0755);

    // Started after /dev exists as a tmpfs; programs logging to /dev/log reach this collector.
    s.syslog = std::make_unique<detail::SyslogCollector>(root_ + "/dev/log");

    if (appliance.dualGlibc) {
        // Bound last: the tree shows the root as built, and the mounts the
        // chrooted programs need.
        const std::string tree = root_ + kDualGlibc;
        detail::MakeDirs(tree);
        // The plain bind does not carry the mounts under root_, so the ones chrooted programs need
        // are bound one by one.
        detail::Mount(root_, tree, "", MS_BIND, "");
        for (const char *dir : {"/proc", "/dev", "/tmp", "/run"})
            detail::Mount(root_ + dir, tree + dir, "", MS_BIND | MS_REC, "");
    }

    // Orphans of the sandbox's programs become this process's children, so
    // the teardown finds every one of them.
    s.childrenBefore = ChildPids();
    if (prctl(PR_GET_CHILD_SUBREAPER, &s.previousSubreaper) != 0) ThrowErrno("PR_GET_CHILD_SUBREAPER");
    // childrenBefore lets killProcesses spare children that existed before the sandbox. The
    // previous subreaper value is restored in teardown.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ThrowErrno("PR_SET_CHILD_SUBREAPER");
    s.subreaperSet = true;
}

std::set<pid_t> Sandbox::ChildPids()
{
    std::set<pid_t> pids;
    std::error_code ec;
    // Each thread's children file lists only that thread's children, so all threads are read. A
    // missing directory yields an empty set.
    for (const auto &task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        pid_t pid = 0;
        while (in >> pid) pids.insert(pid);
    }
    return pids;
}

void Sandbox::killProcesses() noexcept
{
    State &s = *state_;
    // Every process chrooted into the sandbox, and every process the sandbox
    // started, goes; their orphans come back to this process and go too.
    for (int round = 0; round < 100; ++round) {
        std::set<pid_t> victims;
        for (const auto &[pid, child] : s.children) victims.insert(pid);
        for (pid_t pid : ChildPids()) {
            // Children from before the sandbox are never killed.
            if (s.childrenBefore.count(pid)) continue;
            std::error_code ec;
            const auto where = fs::read_symlink("/proc/" + std::to_string(pid) + "/root", ec);
            // Also processes chrooted deeper, into "/dual_glibc". Unreadable: a zombie orphan.
            if (ec || where == root_ || where.string().starts_with(root_ + "/")) victims.insert(pid);
        }
        if (victims.empty()) return;
        for (pid_t pid : victims) kill(pid, SIGKILL);
        for (pid_t pid : victims) {
            // Waiting reaps each victim, so none stays a zombie, and it leaves the children map.
            vlibc::ChildProcess(pid).wait(nullptr);
            s.children.erase(pid);
        }
    }
}

void Sandbox::teardown() noexcept
{
    if (!state_) return;
    State &s = *state_;
    // Processes can be inside the root only while the namespace is unshared and the base mounted.
    if (s.unshared && s.baseMounted) killProcesses();
    s.children.clear();
    s.syslog.reset();
    if (s.baseMounted) {
        // Lazy: a mount made inside and kept busy still goes once released.
        umount2(s.base.c_str(), MNT_DETACH);
        s.baseMounted = false;
    }
    // Closing the last descriptor detaches each loop device.
    s.loops.clear();
    if (s.unshared) {
        if (setns(s.savedMnt.get(), CLONE_NEWNS) != 0 || setns(s.savedIpc.get(), CLONE_NEWIPC) != 0) {
            // Without the way back the process cannot go on safely.
            std::perror("sandbox: cannot return to the original namespaces");
            std::abort();
        }
        // A failed fchdir is reported but not fatal, unlike the namespace return.
        if (fchdir(s.savedCwd.get()) != 0) std::perror("sandbox: cannot return to the working directory");
        s.unshared = false;
    }
    if (s.baseCreated) {
        // Back in the original namespace, the base is the empty directory made by mkdtemp, so
        // rmdir can remove it.
        rmdir(s.base.c_str());
        s.baseCreated = false;
    }
    if (s.subreaperSet) {
        prctl(PR_SET_CHILD_SUBREAPER, s.previousSubreaper);
        s.subreaperSet = false;
    }
}

std::string Sandbox::updaterPath() const { return patchDir_ + "/updater"; }

std::string Sandbox::hostPath(const std::string &inside) const
{
    // "etc/x" and "/etc/x" both map to root_ + "/etc/x".
    return inside.starts_with("/") ? root_ + inside : root_ + "/" + inside;
}

bool Sandbox::exists(const std::string &inside) const
{
    struct stat st {};
    // lstat, so a dangling symlink still counts as existing.
    return lstat(hostPath(inside).c_str(), &st) == 0;
}

std::string Sandbox::readFile(const std::string &inside) const
{
    std::string contents;
    if (!detail::ReadWholeFile(hostPath(inside), contents)) ThrowErrno("cannot read " + inside + " in the sandbox");
    return contents;
}

void Sandbox::writeFile(const std::string &inside, const File &file) const
{
    detail::WriteEntry(hostPath(inside), file);
}

dev_t Sandbox::deviceNumber(const std::string &device) const
{
    const auto it = state_->devices.find(device);
    if (it == state_->devices.end()) throw std::invalid_argument("no block device " + device + " in the sandbox");
    return state_->loops[it->second].device();
}

FileTree Sandbox::partitionFiles(const std::string &device) const
{
    State &s = *state_;
    const auto it = s.devices.find(device);
    if (it == s.devices.end()) throw std::invalid_argument("no block device " + device + " in the sandbox");
    const std::string node = s.loops[it->second].node();
    // The counter gives each inspection its own mount point: inspect1, inspect2 and so on.
    const std::string target = s.base + "/scratch/inspect" + std::to_string(++s.counter);
    detail::MakeDirs(target);
    // A file system mounted read-write elsewhere (the updater may still hold
    // it) can only be mounted again read-write; both share one state.
    if (mount(node.c_str(), target.c_str(), "ext2", MS_RDONLY, nullptr) != 0 &&
        (errno != EBUSY || mount(node.c_str(), target.c_str(), "ext2", 0, nullptr) != 0)) {
        // errno is saved before rmdir can overwrite it.
        const int err = errno;
        rmdir(target.c_str());
        ThrowErrno("cannot mount " + device + " to read it", err);
    }
    // Unmounts and removes the mount point whether ReadTree returns or throws.
    vlibc::ScopeGuard unmount([&] {
        umount2(target.c_str(), MNT_DETACH);
        rmdir(target.c_str());
    });
    return detail::ReadTree(target);
}

std::optional<std::string> Sandbox::partitionFile(const std::string &device, const std::string &path) const
{
    const FileTree files = partitionFiles(device);
    // Tree keys are relative, so "/zImage" is looked up as "zImage". Missing paths and directories
    // give nullopt.
    const auto it = files.find(path.starts_with("/") ? path.substr(1) : path);
    if (it == files.end() || it->second.kind == File::Kind::Directory) return std::nullopt;
    return it->second.contents;
}

std::vector<SyslogLine> Sandbox::syslog() const
{
    // Flushing first makes sure lines already sent are included.
    state_->syslog->flush();
    return state_->syslog->lines();
}

std::vector<Call> Sandbox::calls() const
{
    std::vector<Call> calls;
    std::string text = detail::ReadOrEmpty(hostPath(kCallLog));
    std::size_t at = 0;
    // Each line is one call. For example, "/sbin/reboot\t-f" gives the path /sbin/reboot and the
    // arguments {"-f"}. A final line without a newline is still read, and a backslash at a line's
    // end is kept as is.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // Fields are separated by tabs; "\\", "\t" and "\n" are escaped.
        std::vector<std::string> fields(1);
        for (std::size_t i = at; i < end; ++i) {
            const char c = text[i];
            if (c == '\t') {
                fields.emplace_back();
            } else if (c == '\\' && i + 1 < end) {
                const char e = text[++i];
                fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e;
            } else {
                fields.back() += c;
            }
        }
        // The first field is the installed path and the rest are arguments. An empty line gives a
        // call with an empty path and no arguments.
        calls.push_back({fields.front(), {fields.begin() + 1, fields.end()}});
        at = end + 1;
    }
    return calls;
}

int Sandbox::semValue() const
{
    // Gives -1 when no semaphore set has the key, and semctl's own -1 if reading fails.
    const int id = semget(kBootLockKey, 0, 0);
    if (id < 0) return -1;
    return semctl(id, 0, GETVAL);
}

const char *PriorityName(int priority)
{
    static constexpr const char *kNames[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    // Priorities 0 to 7 map to the syslog names, and anything else maps to "?".
    return priority >= 0 && priority < 8 ? kNames[priority] : "?";
}

}  // namespace sandbox
