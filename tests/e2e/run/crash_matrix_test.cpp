// A whole update run killed with SIGKILL at each durable step in turn, then
// run again with the same patch.
//
// The durable steps are the updater's own system calls that change what
// outlives it: each progress record and history line, each change of the
// install count, each mount and unmount, each program it starts (the copies,
// removals and moves that write the boot partition, the backup, the recover
// patch and the staged payload), each file it creates, renames or removes.
// They are listed from a traced run that succeeds; strace's fault injection
// then kills the updater on entry to the Nth call of that kind, before the
// call takes effect. Killing on entry to a program's start is the state
// after the step before it, so every state between two steps is visited.
//
// The staged archive is moved, not decompressed: the records written while
// xz runs depend on timing, so the steps after them would not keep their
// numbers from one run to the next.
//
// After each kill: the lock is free, no process of the run is left, and the
// next run either succeeds or ends with a failure it reports in full; the
// boot partition then verifies against its own manifest, holding the old
// images or the new ones, and the lock and install count are balanced.
//
// Which steps are killed (KilledAt): every step that writes the boot
// partition or the backup (a program started on /tmp/bootmnt or kavob@ckup,
// a removal or rename there, the sync after the images); every lock step (install
// count, holder record, mount and unmount) of the hold in which the images
// are backed up and written; and of every other kind of step (a program, a
// progress record, a history line, a scratch file created, removed or
// renamed, a mount of another device) its first one. The other holds of the
// boot partition run the same lock code on a partition nobody writes, and
// the recover patch's copies are all alike.
//
// Every point starts from the same appliance: the archive and both manifests
// are made once, for the traced run, and copied into each later build.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run_env.h"

namespace run_env {
namespace {

constexpr const char *kEventTrace = "/tmp/.event-trace";
constexpr const char *kVolume = "/volume2";

// One durable step: the Nth call of a system call by the updater itself.
struct Event {
    std::string syscall;
    int ordinal;
    std::string label;
};

// What the first build made, for the builds after it.
struct Made {
    std::string archive;       // the patch's "hda1.tgz"
    std::string manifest;      // the patch's "checksum.kavo"
    std::string bootManifest;  // the boot partition's "checksum.kavo"
};

// The appliance of the matrix: its boot partition verifies against its own
// manifest before the run, and the volume is too small to decompress onto.
Given CrashGiven(const Made *made = nullptr)
{
    Given g;
    g.args = {"-v", kVolume};
    g.appliance = [made](sandbox::Appliance &a) {
        sandbox::Volume v;
        v.mountPoint = kVolume;
        v.sizeKiB = 8 * 1024;
        v.source = "/dev/vg1/volume_2";
        a.volumes.push_back(v);
        if (made != nullptr) a.boot2->files["checksum.kavo"] = sandbox::File(made->bootManifest);
    };
    if (made != nullptr) {
        g.withArchive = false;
        g.withManifest = false;
        g.patch = [made](sandbox::Patch &p) {
            p.files["hda1.tgz"] = sandbox::File(made->archive);
            p.files["checksum.kavo"] = sandbox::File(made->manifest);
        };
        return g;
    }
    g.before = [](sandbox::Sandbox &box) {
        const int written = box.runFunction([] {
            mkdir("/tmp/.manifest", 0700);
            if (mount(KAVO_BOOT_PART2_DEV, "/tmp/.manifest", "ext2", 0, nullptr) != 0) return 1;
            const char *rgszNames[] = {"zImage", "rd.gz", "grub_cksum.kavo"};
            const int code = KAVOChecksumManifestWrite("/tmp/.manifest", rgszNames, 3, 0, nullptr);
            umount("/tmp/.manifest");
            rmdir("/tmp/.manifest");
            return code == 0 ? 0 : 1;
        });
        ASSERT_EQ(written, 0) << "old boot manifest";
    };
    return g;
}

// The quoted strings of an strace argument vector: ["/bin/cp", "-f", "x"].
std::string Command(const std::string &vector)
{
    static const std::regex word(R"re("((?:[^"\\]|\\.)*)")re");
    std::string out;
    for (std::sregex_iterator it(vector.begin(), vector.end(), word), end; it != end; ++it) {
        out += (out.empty() ? "" : " ") + (*it)[1].str();
    }
    return out;
}

// The durable steps of the traced run, in order.
std::vector<Event> DurableEvents(const std::string &trace)
{
    static const std::regex lineRe(R"re(^(\d+) +(<\.\.\. )?(\w+)(.*)$)re");
    static const std::regex retRe(R"re(= (-?\d+)(?: .*)?$)re");
    static const std::regex pathRe(R"re(^\((?:AT_FDCWD, )?"([^"]*)")re");
    static const std::regex writeRe(R"re(^\((\d+), "((?:[^"\\]|\\.)*)")re");
    static const std::regex execRe(R"re(^\("[^"]*", (\[[^\]]*\]))re");

    std::vector<std::string> lines = Split(trace);
    std::string mainPid;
    std::map<std::string, std::string> commands;  // pid -> first program it ran
    for (const std::string &line : lines) {
        std::smatch m;
        if (!std::regex_search(line, m, lineRe)) continue;
        if (mainPid.empty()) mainPid = m[1];
        std::smatch e;
        const std::string rest = m[4];
        if (m[3] == "execve" && m[2].length() == 0 && !commands.count(m[1]) && std::regex_search(rest, e, execRe)) {
            commands[m[1]] = Command(e[1]);
        }
    }

    std::map<std::string, int> ordinals;
    std::map<std::string, std::string> fdPaths;
    std::vector<std::pair<size_t, std::string>> starts;  // event index -> child pid
    std::vector<Event> events;
    std::string pendingClone;  // a start whose return value comes on a resumed line
    size_t pendingIndex = 0;
    for (const std::string &line : lines) {
        std::smatch m;
        if (!std::regex_search(line, m, lineRe) || m[1] != mainPid) continue;
        const std::string name = m[3], rest = m[4];
        std::smatch r;
        const bool hasRet = std::regex_search(rest, r, retRe);
        if (m[2].length() > 0) {  // "<... clone3 resumed>"
            if (name == pendingClone && hasRet) starts.emplace_back(pendingIndex, r[1]);
            if (name == "openat" && hasRet) continue;
            continue;
        }
        const int ordinal = ++ordinals[name];
        std::smatch a;
        if (name == "openat") {
            if (hasRet && std::stoi(r[1]) >= 0 && std::regex_search(rest, a, pathRe)) {
                fdPaths[r[1]] = a[1];
                const std::string path = a[1];
                if (rest.find("O_CREAT") != std::string::npos && path != "/tmp/update.progress" &&
                    path != "/var/log/kavoupdate.log" && path != "/tmp/cksum.tmp") {
                    events.push_back({name, ordinal, "create " + path});
                }
            }
        } else if (name == "write" && std::regex_search(rest, a, writeRe)) {
            const std::string path = fdPaths[a[1]];
            const std::string data = a[2];
            if (path == "/tmp/update.progress") {
                events.push_back({name, ordinal, "record " + data.substr(0, data.find(':', 2))});
            } else if (path == "/var/log/kavoupdate.log") {
                events.push_back({name, ordinal, "history line"});
            } else if (path == KAVO_INSTALL_FLAG_PATH) {
                events.push_back({name, ordinal, data == "1" ? "install count +1" : "install count -1"});
            } else if (!path.empty() && path != "/tmp/cksum.tmp" && path.rfind("/proc/", 0) != 0) {
                events.push_back({name, ordinal, "write " + path});
            }
        } else if (name == "clone" || name == "clone3" || name == "vfork") {
            events.push_back({name, ordinal, "start"});
            if (hasRet) {
                starts.emplace_back(events.size() - 1, r[1]);
            } else {
                pendingClone = name;
                pendingIndex = events.size() - 1;
            }
        } else if (name == "mount") {
            events.push_back({name, ordinal, "mount " + (std::regex_search(rest, a, pathRe) ? a[1].str() : "")});
        } else if (name == "umount2") {
            events.push_back({name, ordinal, "unmount " + (std::regex_search(rest, a, pathRe) ? a[1].str() : "")});
        } else if (name == "rename" || name == "renameat2" || name == "unlink" || name == "unlinkat") {
            if (std::regex_search(rest, a, std::regex(R"re("([^"]*)")re"))) {
                const std::string path = a[1];
                if (path != "/tmp/cksum.tmp") events.push_back({name, ordinal, name + " " + path});
            }
        }
    }
    for (const auto &[index, pid] : starts) {
        events[index].label = "start " + (commands.count(pid) ? commands[pid] : "?");
    }
    return events;
}

// The steps the matrix kills (the rule is at the top of the file).
std::vector<bool> KilledAt(const std::vector<Event> &events)
{
    static const std::regex writesBootOrBackup(
        R"re(^(start (?!/usr/bin/cksum).*(/tmp/bootmnt|kavob@ckup)|unlink .*kavob@ckup|rename /tmp/bootmnt/|start /bin/sync$))re");
    static const std::regex lockStep(
        R"re(^(install count|.* /run/kavoboot\.holder$|mount /dev/kavoboot|unmount /tmp/bootmnt))re");
    std::vector<bool> kept(events.size(), false);
    size_t firstWrite = events.size(), lastWrite = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (!std::regex_search(events[i].label, writesBootOrBackup)) continue;
        kept[i] = true;
        firstWrite = std::min(firstWrite, i);
        if (events[i].label.find("/tmp/bootmnt") != std::string::npos) lastWrite = i;
    }
    // The hold around the writes: from the increment before the first to the
    // decrement after the last.
    size_t holdBegin = firstWrite, holdEnd = lastWrite;
    while (holdBegin > 0 && events[holdBegin].label != "install count +1") --holdBegin;
    while (holdEnd + 1 < events.size() && events[holdEnd].label != "install count -1") ++holdEnd;
    std::set<std::string> seen;
    for (size_t i = 0; i < events.size(); ++i) {
        const std::string &label = events[i].label;
        if (label.find("faketime") != std::string::npos) continue;  // the test's clock, not the updater
        const bool lock = std::regex_search(label, lockStep);
        if (lock && i >= holdBegin && i <= holdEnd) kept[i] = true;
        // A kind: a mount by its device, a program by its path, anything
        // else by its first word. The lock steps outside the hold are no kind
        // of their own.
        std::string kind = label.substr(0, label.find(' '));
        if (kind == "mount") {
            kind = label;
        } else if (lock) {
            continue;
        } else if (kind == "start") {
            kind = label.substr(0, label.find(' ', 6));
        }
        if (seen.insert(kind).second) kept[i] = true;
    }
    return kept;
}

// Processes whose root is the sandbox's: what the run left running.
int ProcessesIn(const sandbox::Sandbox &box)
{
    int n = 0;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return -1;
    while (const dirent *e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char target[4096];
        const std::string link = std::string("/proc/") + e->d_name + "/root";
        const ssize_t len = readlink(link.c_str(), target, sizeof(target) - 1);
        if (len > 0 && std::string(target, static_cast<size_t>(len)) == box.root()) ++n;
    }
    closedir(proc);
    return n;
}

class CrashMatrix : public UpdateRun {};

TEST_F(CrashMatrix, KilledAtEachDurableStepThenRunAgain)
{
    Given traced = CrashGiven();
    traced.tracer = {"/usr/bin/strace",
                     "-f",
                     "-qq",
                     "-s",
                     "256",
                     "-e",
                     "trace=clone,clone3,vfork,execve,openat,write,mount,umount2,rename,renameat2,unlink,unlinkat",
                     "-o",
                     kEventTrace};
    Build(traced);
    Made made;
    made.archive = box_->readFile(std::string(kPatchDir) + "/hda1.tgz");
    made.manifest = box_->readFile(std::string(kPatchDir) + "/checksum.kavo");
    made.bootManifest = box_->partitionFile(KAVO_BOOT_PART2_DEV, "checksum.kavo").value_or("");
    const sandbox::RunResult first = RunUpdater(traced);
    ASSERT_EQ(first.exitStatus, 0) << AllMessages();
    const std::vector<Event> events = DurableEvents(box_->readFile(kEventTrace));
    ASSERT_GE(events.size(), 20u);
    const std::vector<bool> killedAt = KilledAt(events);

    std::printf("%-4s %-58s %-12s %-5s %-5s %-6s %-10s %-6s %s\n", "#", "killed at", "next run", "sem", "count",
                "procs", "boot", "backup", "state after the next run");
    std::fflush(stdout);
    // The install count has no undo: a kill between its increment and the
    // holder's record, or between the record's removal and the decrement,
    // leaves it one too high (a job in progress), never too low.
    std::vector<int> residual(events.size(), 0);
    bool blWindow = false;
    for (size_t i = 0; i < events.size(); ++i) {
        const std::string &label = events[i].label;
        residual[i] = blWindow ? 1 : 0;
        if (label == "install count +1") {
            blWindow = true;
        } else if (label == "write /run/kavoboot.holder" || label == "install count -1") {
            blWindow = false;
        } else if (label == "unlink /run/kavoboot.holder" && i + 1 < events.size() &&
                   events[i + 1].label == "install count -1") {
            blWindow = true;
        }
    }

    int point = 0;
    for (const Event &event : events) {
        ++point;
        if (!killedAt[static_cast<size_t>(point - 1)]) continue;
        SCOPED_TRACE(std::to_string(point) + " " + event.label);
        Given crash = CrashGiven(&made);
        Build(crash);
        Given killer = crash;
        killer.tracer = {"/usr/bin/strace",
                         "-qq",
                         "-o",
                         "/dev/null",
                         "-e",
                         "trace=" + event.syscall,
                         "-e",
                         "inject=" + event.syscall + ":signal=KILL:when=" + std::to_string(event.ordinal)};
        const sandbox::RunResult killed = RunUpdater(killer);
        // strace ends the way its tracee did.
        EXPECT_EQ(killed.exitStatus, 128 + SIGKILL) << killed.err;
        const int semAfterKill = box_->semValue();
        const int countAfterKill = count_->count();
        const int procsAfterKill = ProcessesIn(*box_);
        const bool mountedAfterKill = boot_probe::IsMounted(*box_, KAVO_BOOT_MOUNT_POINT);
        EXPECT_TRUE(semAfterKill == 1 || semAfterKill == -1) << semAfterKill;
        EXPECT_EQ(procsAfterKill, 0);

        // The next run needs no progress records: the last one is in the file.
        crash.trace = false;
        const sandbox::RunResult next = RunUpdater(crash);
        const int code = next.exitStatus;
        std::string result = code == 0 ? "0 (success)" : std::to_string(code);
        if (code == 0) {
            EXPECT_EQ(next.progress.substr(0, 4), "R:0:") << AllMessages();
        } else {
            // A failure the run reports in full: its code in the history and under its letter.
            EXPECT_EQ(LastHistoryLine(next), "Failed to accomplish the update! (errno = " + std::to_string(code) + ")")
                << AllMessages();
            EXPECT_NE(next.progress.find(":" + std::to_string(-code) + ":"), std::string::npos) << next.progress;
            EXPECT_LT(code, 128) << AllMessages();
            result += " " + next.progress.substr(0, next.progress.find(':', 2));
        }
        const bool verifies = Verifies(KAVO_BOOT_PART2_DEV);
        EXPECT_TRUE(verifies) << AllMessages();
        const sandbox::FileTree boot = Boot();
        const bool blNew = boot.count("zImage") && boot.at("zImage").contents == Bytes(48000, 5);
        if (code == 0) {
            EXPECT_TRUE(blNew) << "a success leaves the new images";
        }
        EXPECT_EQ(next.semValue, 1);
        EXPECT_FALSE(boot_probe::IsMounted(*box_, KAVO_BOOT_MOUNT_POINT));
        EXPECT_FALSE(boot_probe::IsMounted(*box_, "/tmpRoot"));
        EXPECT_EQ(count_->count(), residual[static_cast<size_t>(point - 1)]) << count_->writes();
        EXPECT_EQ(ProcessesIn(*box_), 0);
        const std::string kept = Logged(std::string(KAVO_BOOT_MOUNT_POINT) + " does not verify, the backup in " +
                                        kVolume + "/kavob@ckup is kept")
                                     ? "kept"
                                     : "-";
        std::printf("%-4d %-58.58s %-12s %-5d %-5d %-6d %-10s %-6s %s\n", point,
                    (event.syscall + "#" + std::to_string(event.ordinal) + " " + event.label).c_str(), result.c_str(),
                    semAfterKill, countAfterKill, procsAfterKill, (mountedAfterKill ? "mounted" : "-"), kept.c_str(),
                    (std::string(verifies ? "verifies, " : "MIX, ") + (blNew ? "new images" : "old images") + ", sem " +
                     std::to_string(next.semValue) + ", count " + std::to_string(count_->count()))
                        .c_str());
        std::fflush(stdout);
    }
}

}  // namespace
}  // namespace run_env
