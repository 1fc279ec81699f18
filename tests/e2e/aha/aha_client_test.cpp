// The HA manager client's operations, called inside the sandbox: the status
// keys, the system version, the local role from the status file, the named
// lock files and the client's own log lines. The start and end procedures are
// exercised through the BIOS job (tests/e2e/bios).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "kavo/aha.h"
#include "sandbox.h"
#include "support/case_name.h"
#include "support/planted_path.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"

namespace {

// Inside's function runs in the sandbox and can only return a status, so its text is written here
// and read back from the test with readFile.
constexpr const char *kResult = "/tmp/.aha-test-result";
// The lock file that AHA_LOCK_BIOS_UPGRADE is expected to use; the refusal lines below name this
// exact path.
constexpr const char *kBiosLock = "/tmp/aha/.aha.lock.upgrade.bios";

// Each test starts from the default appliance built in SetUp. A test that needs other files calls
// Build again with a change, which replaces the sandbox. Inside runs code in it and keeps only the
// log lines written during that run, which Lines then normalises.
class AhaClient : public ::testing::Test {
protected:
    void SetUp() override { Build(); }

    // The defaults give GetSysVersion 6*100+12 = 612, a local role of 1 and a remote role of 2,
    // with the dual-head capability on. change runs after them, so it can overwrite or erase any
    // default.
    void Build(const std::function<void(sandbox::Appliance &)> &change = {})
    {
        // The old sandbox is destroyed before the new one is constructed, so two never exist at
        // once.
        box_.reset();
        sandbox::Appliance a;
        a.files["/etc.defaults/VERSION"] = "majorversion=\"6\"\nminorversion=\"12\"\n";
        a.files["/tmp/aha/ha.status"] = "local_role=\"1\"\nremote_role=\"2\"\n";
        a.capabilities["support_dual_head"] = "yes";
        if (change) change(a);
        box_.emplace(a);
    }

    // Runs fn inside the sandbox; its text comes back. The log lines it
    // wrote are in lines_.
    std::string Inside(const std::function<std::string()> &fn)
    {
        // Only lines written after this point belong to fn. For example, with 3 lines before and 5
        // after, lines_ gets the last 2.
        const size_t before = box_->syslog().size();
        // The lambda returns 1 when the result file cannot be opened or closed, so a lost result
        // shows as rc != 0 and not as an empty text that might happen to match.
        const int rc = box_->runFunction([&] {
            const std::string text = fn();
            FILE *f = std::fopen(kResult, "w");
            if (f == nullptr) return 1;
            std::fputs(text.c_str(), f);
            return std::fclose(f) == 0 ? 0 : 1;
        });
        // EXPECT rather than ASSERT, so the text is still read and compared when the run failed.
        EXPECT_EQ(rc, 0);
        const std::vector<sandbox::SyslogLine> all = box_->syslog();
        // The offset is cast to the iterator's signed difference type.
        lines_.assign(all.begin() + static_cast<long>(before), all.end());
        return box_->readFile(kResult);
    }

    // The client's lines: "<priority> <text without file and line>".
    std::vector<std::string> Lines() const
    {
        // Captures the level word, the source file and the function, and drops the line number so
        // the expectations do not move when the client's source does. With priority 3,
        // "[AHA-ERROR] aha_status.cpp:88(AHAGetStatusKey): Error key (44)" becomes "3 ERROR
        // aha_status.cpp AHAGetStatusKey: Error key (44)". Lines without the prefix come from
        // other code and are skipped.
        static const std::regex prefix(R"(^\[AHA-(\w+)\] (aha_\w+\.cpp):\d+\((\w+)\): )");
        std::vector<std::string> out;
        for (const auto &line : lines_) {
            std::smatch m;
            if (!std::regex_search(line.text, m, prefix)) continue;
            out.push_back(std::to_string(line.priority) + " " + m[1].str() + " " + m[2].str() + " " + m[3].str() +
                          ": " + m.suffix().str());
        }
        return out;
    }

    // Optional so that Build can destroy the sandbox and construct another in the same place from
    // an Appliance.
    std::optional<sandbox::Sandbox> box_;
    // Filled by each Inside call and replaced by the next one; read by Lines and directly by tests
    // that check facility and priority.
    std::vector<sandbox::SyslogLine> lines_;
};

// One AHAGetStatusKey(node, keyId) call and what it must give: the key's name, or a refusal
// together with the single error line it logs.
struct KeyCase {
    const char *name;
    int node;
    int keyId;
    const char *key;     // null: refused
    const char *logged;  // the refusal's line
};

// Gives gtest the case's name to print in place of the struct's bytes.
void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class StatusKeys : public AhaClient, public ::testing::WithParamInterface<KeyCase> {};

// A null result is turned into "(none)" on both sides, so a refusal compares as text. When no line
// is expected, the client must log nothing at all.
TEST_P(StatusKeys, MapNodeAndKeyIdToTheStatusFilesName)
{
    const KeyCase &c = GetParam();
    const std::string got = Inside([&] {
        const char *szKey = AHAGetStatusKey(c.node, c.keyId);
        return std::string(szKey ? szKey : "(none)");
    });
    EXPECT_EQ(got, c.key ? c.key : "(none)");
    if (c.logged) {
        EXPECT_EQ(Lines(),
                  std::vector<std::string>{std::string("3 ERROR aha_status.cpp AHAGetStatusKey: ") + c.logged});
    } else {
        EXPECT_EQ(Lines(), std::vector<std::string>{});
    }
}

// The cases cover the table's edges (0 first, 43 last, 44 just past it, -1 negative) and the node
// rules. Key 5 is taken for local and remote but refused for the pair, key 3 is taken only for the
// pair, and key 29 is taken for any node.
INSTANTIATE_TEST_SUITE_P(
    Keys, StatusKeys,
    ::testing::Values(KeyCase{"LocalRole", AHA_NODE_LOCAL, 5, "local_role", nullptr},
                      KeyCase{"RemoteRole", AHA_NODE_REMOTE, 5, "remote_role", nullptr},
                      KeyCase{"RoleOfThePair", AHA_NODE_PAIR, 5, nullptr, "Error: Get ha role on status role"},
                      KeyCase{"FirstKey", AHA_NODE_LOCAL, 0, "is_remote_alive_by_net", nullptr},
                      KeyCase{"RuntimeStatusOfThePair", AHA_NODE_PAIR, 3, "ha_runtime_status", nullptr},
                      KeyCase{"RuntimeStatusOfANode", AHA_NODE_LOCAL, 3, nullptr, "Error node type (2) for key (3)"},
                      KeyCase{"PairKeyForAnyNode", AHA_NODE_REMOTE, 29, "InstallStatus", nullptr},
                      KeyCase{"LocalInterfacesFailed", AHA_NODE_LOCAL, 33, "all_local_interfaces_failed", nullptr},
                      KeyCase{"RemoteBootError", AHA_NODE_REMOTE, 34, "remote_boot_error", nullptr},
                      KeyCase{"HandlerReady", AHA_NODE_LOCAL, 39, "is_local_handler_ready", nullptr},
                      KeyCase{"LastKeyRemote", AHA_NODE_REMOTE, 43, "blocking_tasks_remote", nullptr},
                      KeyCase{"KeyBeyondTheTable", AHA_NODE_LOCAL, 44, nullptr, "Error key (44)"},
                      KeyCase{"NegativeKey", AHA_NODE_LOCAL, -1, nullptr, "Error key (-1)"}),
    CaseName());

// One VERSION file and the "<result> <version>" text GetSysVersion must give for it.
struct VersionCase {
    const char *name;
    const char *file;  // /etc.defaults/VERSION; null: none
    const char *want;  // "<result> <version>"
    const char *logged;
};

void PrintTo(const VersionCase &c, std::ostream *os) { *os << c.name; }

class SysVersion : public AhaClient, public ::testing::WithParamInterface<VersionCase> {};

// version starts at -7, so a failure that leaves it untouched shows as "-1 -7". A success shows
// major*100+minor: "6" and "12" give 612, and "5" and "2" give 502, not 5002 or 5.2.
TEST_P(SysVersion, IsMajorTimesHundredPlusMinor)
{
    const VersionCase &c = GetParam();
    // A null file erases the default VERSION, so the read itself fails.
    Build([&](sandbox::Appliance &a) {
        if (c.file) {
            a.files["/etc.defaults/VERSION"] = c.file;
        } else {
            a.files.erase("/etc.defaults/VERSION");
        }
    });
    const std::string got = Inside([] {
        int version = -7;
        const int ret = GetSysVersion(&version);
        return std::to_string(ret) + " " + std::to_string(version);
    });
    EXPECT_EQ(got, c.want);
    // Lines are checked only in the failing cases.
    if (c.logged) {
        EXPECT_EQ(Lines(), std::vector<std::string>{std::string("3 ERROR aha_core.cpp GetSysVersion: ") + c.logged});
    }
}

// "x" as major reads as 0, giving 0*100+2 = 2. Seven digits of major still fit, while eight make
// the major read fail. A missing file fails on the major key first.
INSTANTIATE_TEST_SUITE_P(
    Versions, SysVersion,
    ::testing::Values(VersionCase{"MinorNotReduced", "majorversion=\"6\"\nminorversion=\"12\"\n", "0 612", nullptr},
                      VersionCase{"Older", "majorversion=\"5\"\nminorversion=\"2\"\n", "0 502", nullptr},
                      VersionCase{"NotADigit", "majorversion=\"x\"\nminorversion=\"2\"\n", "0 2", nullptr},
                      VersionCase{"SevenDigitsFit", "majorversion=\"0000006\"\nminorversion=\"0\"\n", "0 600", nullptr},
                      VersionCase{"EightDigitsDoNot", "majorversion=\"00000006\"\nminorversion=\"0\"\n", "-1 -7",
                                  "Failed to read major version from /etc.defaults/VERSION"},
                      VersionCase{"NoMinor", "majorversion=\"6\"\n", "-1 -7",
                                  "Failed to read minor version from /etc.defaults/VERSION"},
                      VersionCase{"NoFile", nullptr, "-1 -7",
                                  "Failed to read major version from /etc.defaults/VERSION"}),
    CaseName());

// A braced list evaluates its elements left to right, so the log order below is the call order.
// AHAGetHAStatus with key 44 logs two lines: the key refusal, then "Failed to get key".
// AHAFileUnlock(nullptr) returns -1 and logs nothing, so seven results give seven lines.
TEST_F(AhaClient, MissingArgumentsAreRefused)
{
    const std::string got = Inside([] {
        // Four bytes, only ever passed to calls that are refused.
        char szBuf[4];
        // One call after the other, in this order.
        const int results[] = {GetSysVersion(nullptr),
                               AHAGetHAStatus(2, 5, nullptr, 4),
                               AHAGetHAStatus(2, 5, szBuf, 0),
                               AHAGetHAStatus(2, 44, szBuf, 4),
                               AHAFileLock(AHA_LOCK_BIOS_UPGRADE, 0, nullptr),
                               AHAFileUnlock(nullptr),
                               KAVOAHABiosUpgradeStart(nullptr)};
        std::string text;
        for (const int result : results) text += std::to_string(result);
        return text;
    });
    EXPECT_EQ(got, "-1-1-1-1-1-1-1");
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "3 ERROR aha_core.cpp GetSysVersion: Error parameter",
                           "3 ERROR aha_status.cpp AHAGetHAStatus: Error parameter",
                           "3 ERROR aha_status.cpp AHAGetHAStatus: Error parameter",
                           "3 ERROR aha_status.cpp AHAGetStatusKey: Error key (44)",
                           "3 ERROR aha_status.cpp AHAGetHAStatus: Failed to get key",
                           "3 ERROR aha_filelock.cpp AHAFileLock: Error parameter",
                           "3 ERROR aha_core.cpp KAVOAHABiosUpgradeStart: Error parameter",
                       }));
}

// The process opens its own connection with LOG_DAEMON. The client's line still arrives as
// LOG_USER at LOG_ERR, so the client's logging must not depend on the caller's openlog.
TEST_F(AhaClient, EachMessageHasItsOwnConnectionAsAUserFacilityLine)
{
    Inside([] {
        // The process's own connection has another facility.
        openlog("updater-probe", 0, LOG_DAEMON);
        syslog(LOG_ERR, "before");
        AHAGetStatusKey(AHA_NODE_PAIR, AHA_STATUS_KEY_ROLE);
        return std::string();
    });
    // ASSERT, so the indexing below stays in range.
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0].facility, LOG_DAEMON);
    EXPECT_EQ(lines_[1].facility, LOG_USER);
    EXPECT_EQ(lines_[1].priority, LOG_ERR);
    EXPECT_TRUE(std::regex_match(
        lines_[1].text,
        std::regex(R"(\[AHA-ERROR\] aha_status\.cpp:\d+\(AHAGetStatusKey\): Error: Get ha role on status role)")))
        << lines_[1].text;
}

// One status file and the role AHAGetLocalRole must give; 0 is its failure.
struct RoleCase {
    const char *name;
    std::optional<std::string> status;  // /tmp/aha/ha.status; nullopt: none
    int role;
    const char *readFailure;  // the notice of AHAGetHAStatus, null when the read worked
};

void PrintTo(const RoleCase &c, std::ostream *os) { *os << c.name; }

class LocalRole : public AhaClient, public ::testing::WithParamInterface<RoleCase> {};

// When the read itself fails, AHAGetHAStatus's notice comes first. Any result of 0 then adds
// AHAGetLocalRole's own notice after it.
TEST_P(LocalRole, ComesFromTheStatusFile)
{
    const RoleCase &c = GetParam();
    Build([&](sandbox::Appliance &a) {
        if (c.status) {
            a.files["/tmp/aha/ha.status"] = *c.status;
        } else {
            a.files.erase("/tmp/aha/ha.status");
        }
    });
    EXPECT_EQ(Inside([] { return std::to_string(AHAGetLocalRole()); }), std::to_string(c.role));
    std::vector<std::string> want;
    // This order matches the order in which the two functions log.
    if (c.readFailure) want.push_back(std::string("5 NOTICE aha_status.cpp AHAGetHAStatus: ") + c.readFailure);
    if (c.role == 0) want.push_back("5 NOTICE aha_status.cpp AHAGetLocalRole: Failed to get role from ha status");
    EXPECT_EQ(Lines(), want);
}

// A megabyte of '7', far longer than any buffer a single value or line could fit in.
const std::string kLongLine(1024 * 1024, '7');

// A missing key or an empty value gives role 0 without a read notice, while "1234" is too long for
// the role's buffer and fails the read. The error codes are compared exactly as logged. A megabyte
// line before the key does not hide it, and an unquoted value is read too.
INSTANTIATE_TEST_SUITE_P(Roles, LocalRole,
                         ::testing::Values(RoleCase{"Active", "local_role=\"1\"\n", 1, nullptr},
                                           RoleCase{"Passive", "remote_role=\"1\"\nlocal_role=\"2\"\n", 2, nullptr},
                                           RoleCase{"ThreeDigits", "local_role=\"123\"\n", 123, nullptr},
                                           RoleCase{"KeyMissing", "remote_role=\"1\"\n", 0, nullptr},
                                           RoleCase{"KeyWithoutValue", "local_role=\n", 0, nullptr},
                                           RoleCase{"TooLongForItsBuffer", "local_role=\"1234\"\n", 0,
                                                    "Failed to get value of key (key:local_role error code:256)"},
                                           RoleCase{"MegabyteValue", "local_role=\"" + kLongLine + "\"\n", 0,
                                                    "Failed to get value of key (key:local_role error code:256)"},
                                           RoleCase{"MegabyteLineBefore", "junk=" + kLongLine + "\nlocal_role=1\n", 1,
                                                    nullptr},
                                           RoleCase{"NoStatusFile", std::nullopt, 0,
                                                    "Failed to get value of key (key:local_role error code:2304)"}),
                         CaseName());

// Holds a lock file's lock from another process while it lives.
class LockHolder {
public:
    // Opens, creating it if needed, the lock file through its host path and takes a non-blocking
    // write lock on the whole file (l_start and l_len are zero). The lock belongs to the test
    // process, which is never the process inside the sandbox, and is released when the descriptor
    // closes.
    LockHolder(const sandbox::Sandbox &box, const std::string &inside)
    {
        fd_ = open(box.hostPath(inside).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // False when the file cannot be opened or another process already holds a conflicting
        // lock.
        held_ = fd_ >= 0 && fcntl(fd_, F_SETLK, &lock) == 0;
    }
    ~LockHolder()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// Whether a process other than the caller could take the lock now (called
// inside the sandbox, or from the test with the host's path).
bool LockFree(const std::string &path)
{
    // A forked child does the asking because F_GETLK never reports the asking process's own locks.
    // Asked in the caller itself, a lock it holds would look free. A file that cannot be opened
    // counts as not free.
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // _exit leaves the parent's stdio buffers and exit handlers alone in the child.
        _exit(fd >= 0 && fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_UNLCK ? 0 : 1);
    }
    int status = 0;
    // A failed fork, a failed wait or a child killed by a signal all count as not free.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The planted "left over" must be truncated once the lock is taken. A second unlock on the
// now-null handle returns -1 without logging, and after the run the host sees the lock released.
TEST_F(AhaClient, LockIsHeldUntilUnlockedAndTheFileEmptied)
{
    box_->writeFile(kBiosLock, sandbox::File("left over"));
    // The lock is tested from outside while the caller still holds it.
    const std::string got = Inside([&] {
        FILE *pLock = nullptr;
        const int ret = AHAFileLock(AHA_LOCK_BIOS_UPGRADE, 0, &pLock);
        struct stat st;
        const bool empty = stat(kBiosLock, &st) == 0 && st.st_size == 0;
        // Called inside the sandbox with the inside path, while this process still holds the lock.
        const bool heldOutside = !LockFree(kBiosLock);
        std::string text = std::to_string(ret) + (pLock ? " held" : " empty") + (empty ? " emptied" : " kept") +
                           (heldOutside ? " locked" : " unlocked");
        const int unlocked = AHAFileUnlock(&pLock);
        text += " " + std::to_string(unlocked) + (pLock ? " held" : " empty");
        const int again = AHAFileUnlock(&pLock);
        return text + " " + std::to_string(again);
    });
    EXPECT_EQ(got, "0 held emptied locked 0 empty -1");
    // Checked from the host after the sandboxed run has finished.
    EXPECT_TRUE(LockFree(box_->hostPath(kBiosLock)));
    EXPECT_EQ(Lines(), std::vector<std::string>{});
}

// The test process holds the lock for the whole test, so every try by the client must fail without
// blocking. The time taken shows how many pauses were made.
TEST_F(AhaClient, LockHeldElsewhereIsTriedOncePerRetryASecondApart)
{
    LockHolder holder(*box_, kBiosLock);
    ASSERT_TRUE(holder.held());
    for (const int retries : {0, 2}) {
        // Timed around the call alone, inside: the sandbox's own start does not count.
        const std::string got = Inside([&] {
            FILE *pLock = nullptr;
            const auto start = std::chrono::steady_clock::now();
            const int ret = AHAFileLock(AHA_LOCK_BIOS_UPGRADE, retries, &pLock);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return std::to_string(ret) + (pLock ? " held " : " empty ") + std::to_string(seconds);
        });
        double seconds = -1;
        // The seconds follow the last space. Without one, seconds stays -1 and the lower bound
        // below fails.
        const std::string result = got.substr(0, got.rfind(' '));
        if (got.rfind(' ') != std::string::npos) seconds = std::stod(got.substr(got.rfind(' ') + 1));
        EXPECT_EQ(result, "-1 empty") << retries;
        // Three tries take two pauses of a second; one try none.
        EXPECT_GE(seconds, retries) << retries;
        // For retries 2, three tries take at least 2 s and under 2.9 s. For retries 0, one try
        // takes under 0.9 s.
        EXPECT_LT(seconds, retries + 0.9) << retries;
        EXPECT_EQ(Lines(), std::vector<std::string>{});
    }
}

// Each type is tried with a real open handle in pLock, so "empty" shows that the refusal sets the
// handle to null.
TEST_F(AhaClient, UnknownLockTypesAreRefusedAndTheHandleEmptied)
{
    const std::string got = Inside([] {
        std::string text;
        for (const int type : {4, 12, -1}) {
            FILE *pLock = std::fopen("/tmp/aha/ha.status", "r");
            const int ret = AHAFileLock(type, 0, &pLock);
            text += std::to_string(ret) + (pLock ? "held " : "empty ");
        }
        return text;
    });
    EXPECT_EQ(got, "-1empty -1empty -1empty ");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"3 ERROR aha_filelock.cpp AHAFileLock: Error file lock type : 4",
                                                 "3 ERROR aha_filelock.cpp AHAFileLock: Error file lock type : 12",
                                                 "3 ERROR aha_filelock.cpp AHAFileLock: Error file lock type : -1"}));
}

// plant builds something at the lock file's host path. errnoText is the error text the client's
// refusal line must carry.
struct PlantedCase {
    const char *name;
    std::function<void(const std::string &hostPath)> plant;
    const char *errnoText;
};

void PrintTo(const PlantedCase &c, std::ostream *os) { *os << c.name; }

class PlantedLockFile : public AhaClient, public ::testing::WithParamInterface<PlantedCase> {};

// A link, FIFO or directory at the lock file's path: nothing is followed,
// emptied or blocked on; the lock is not taken. (Only root can write in the
// HA manager's directory; another user's directory there is refused whole,
// see PlantedHaDirectory.)
TEST_P(PlantedLockFile, IsNeitherFollowedNorEmptied)
{
    const PlantedCase &c = GetParam();
    box_->writeFile("/etc/precious", sandbox::File("keep me\n"));
    // Planted from the host before the client runs.
    c.plant(box_->hostPath(kBiosLock));
    const std::string got = Inside([] {
        FILE *pLock = nullptr;
        const int ret = AHAFileLock(AHA_LOCK_BIOS_UPGRADE, 0, &pLock);
        return std::to_string(ret) + (pLock ? " held" : " empty");
    });
    EXPECT_EQ(got, "-1 empty");
    // The target of a link keeps its content, and a dangling link creates nothing.
    EXPECT_EQ(box_->readFile("/etc/precious"), "keep me\n");
    EXPECT_FALSE(box_->exists("/etc/created-by-root"));
    const std::string original = std::string(kBiosLock) + ".original";
    // Only the hard-link case makes ".original". It must not be emptied through the lock file's
    // second name.
    if (box_->exists(original)) {
        EXPECT_EQ(box_->readFile(original), "keep me\n") << "emptied through its second name";
    }
    EXPECT_EQ(Lines(), std::vector<std::string>{std::string("3 ERROR aha_filelock.cpp AHAFileLock: failed to fopen ") +
                                                kBiosLock + ", errno=" + c.errnoText});
}

// A FIFO and a second name of a file both give "File exists", while a link gives the loop error
// whether or not its target exists.
INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedLockFile,
    ::testing::Values(PlantedCase{"SymbolicLink", [](const std::string &p) { symlink("/etc/precious", p.c_str()); },
                                  "Too many levels of symbolic links"},
                      PlantedCase{"DanglingLink",
                                  [](const std::string &p) { symlink("/etc/created-by-root", p.c_str()); },
                                  "Too many levels of symbolic links"},
                      PlantedCase{"Directory", [](const std::string &p) { mkdir(p.c_str(), 0777); }, "Is a directory"},
                      PlantedCase{"Fifo", [](const std::string &p) { mkfifo(p.c_str(), 0666); }, "File exists"},
                      // A second name of a file of root's (any user can make one where hard
                      // links are not protected).
                      PlantedCase{"SecondNameOfAFile",
                                  [](const std::string &p) {
                                      writeFile(p + ".original", "keep me\n");
                                      link((p + ".original").c_str(), p.c_str());
                                  },
                                  "File exists"}),
    CaseName());

// What another user put at "/tmp/aha" itself before the HA manager made it:
// a link to a directory of root's or a directory of their own. No lock file
// and no flag is made or removed through it.
struct PlantedDirCase {
    // kind is what plantAs puts at AHA_DIR: a link to kRootsDir or a directory of another user.
    const char *name;
    Planted kind;
    const char *errnoText;
};

void PrintTo(const PlantedDirCase &c, std::ostream *os) { *os << c.name; }

class PlantedHaDirectory : public AhaClient, public ::testing::WithParamInterface<PlantedDirCase> {};

// Build erases the status file, so the appliance itself puts nothing under /tmp/aha.
TEST_P(PlantedHaDirectory, LeadsNoLockOrFlagAnywhere)
{
    const PlantedDirCase &c = GetParam();
    constexpr const char kRootsDir[] = "/srv/roots-dir";
    Build([](sandbox::Appliance &a) { a.files.erase("/tmp/aha/ha.status"); });
    // Root's flag file: in the link case, AHABiosUpgradeFlagRemove must not remove it through the
    // link.
    box_->writeFile(std::string(kRootsDir) + "/bios_upgrade", sandbox::File("root's\n"));
    ASSERT_EQ(box_->plantAs(c.kind, AHA_DIR, kRootsDir), 0);
    // Where anything would land: through the link, in kRootsDir; otherwise in the planted
    // directory itself.
    const std::string planted = c.kind == Planted::Link ? kRootsDir : AHA_DIR;

    const std::string got = Inside([] {
        FILE *pLock = nullptr;
        const int locked = AHAFileLock(AHA_LOCK_BIOS_UPGRADE, 0, &pLock);
        // Closed only if a handle came back, so it cannot outlive the run.
        if (pLock != nullptr) std::fclose(pLock);
        return std::to_string(locked) + " " + std::to_string(AHABiosUpgradeStart()) + " " +
               std::to_string(AHABiosUpgradeFlagRemove());
    });
    // The lock, the start and the flag removal all fail. Only the lock and the start log; the
    // removal fails silently.
    EXPECT_EQ(got, "-1 -1 -1");
    EXPECT_FALSE(box_->exists(planted + "/.aha.lock.upgrade.bios"));
    if (c.kind == Planted::Link) {
        EXPECT_EQ(box_->readFile(planted + "/bios_upgrade"), "root's\n") << "removed through the link";
    } else {
        EXPECT_FALSE(box_->exists(planted + "/bios_upgrade")) << "made in another user's directory";
    }
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           std::string("3 ERROR aha_filelock.cpp AHAFileLock: failed to fopen ") + kBiosLock +
                               ", errno=" + c.errnoText,
                           "3 ERROR aha_core.cpp AHABiosUpgradeStart: Failed to create bios upgrade flag"}));
}

INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedHaDirectory,
    ::testing::Values(PlantedDirCase{"LinkToADirectoryOfRoot", Planted::Link, "Too many levels of symbolic links"},
                      PlantedDirCase{"DirectoryOfAnotherUser", Planted::Directory, "Operation not permitted"}),
    CaseName());

// The default appliance has no /tmp/aha/ui, so this lock's fopen fails with "No such file or
// directory".
TEST_F(AhaClient, LockInAMissingDirectoryCannotBeOpened)
{
    const std::string got = Inside([] {
        FILE *pLock = nullptr;
        return std::to_string(AHAFileLock(AHA_LOCK_UI_AHAINFO, 0, &pLock));
    });
    EXPECT_EQ(got, "-1");
    EXPECT_EQ(Lines(),
              std::vector<std::string>{"3 ERROR aha_filelock.cpp AHAFileLock: failed to fopen "
                                       "/tmp/aha/ui/.aha.lock.load.ui.ahainfo, errno=No such file or directory"});
}

// The lock is taken, then both start and end refuse for lack of the capability. End still empties
// the handle, and the host sees the lock released.
TEST_F(AhaClient, EndWithoutTheCapabilityReleasesTheLockAnyway)
{
    Build([](sandbox::Appliance &a) { a.capabilities["support_dual_head"] = "no"; });
    const std::string got = Inside([] {
        FILE *pLock = nullptr;
        const int locked = AHAFileLock(AHA_LOCK_BIOS_UPGRADE, 0, &pLock);
        const int start = KAVOAHABiosUpgradeStart(&pLock);
        const int end = KAVOAHABiosUpgradeEnd(&pLock);
        return std::to_string(locked) + " " + std::to_string(start) + " " + std::to_string(end) +
               (pLock ? " held" : " empty");
    });
    EXPECT_EQ(got, "0 -1 -1 empty");
    EXPECT_TRUE(LockFree(box_->hostPath(kBiosLock)));
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "3 ERROR aha_core.cpp KAVOAHABiosUpgradeStart: Advanced HA is not supported on this model",
                           "3 ERROR aha_core.cpp KAVOAHABiosUpgradeEnd: Advanced HA is not supported on this model"}));
}

// End fails because GetSysVersion cannot read the version, yet the handle is emptied and the lock
// released. GetSysVersion's line comes before End's.
TEST_F(AhaClient, EndWithoutASystemVersionFailsAndReleasesTheLock)
{
    Build([](sandbox::Appliance &a) { a.files.erase("/etc.defaults/VERSION"); });
    const std::string got = Inside([] {
        FILE *pLock = nullptr;
        const int locked = AHAFileLock(AHA_LOCK_BIOS_UPGRADE, 0, &pLock);
        const int end = KAVOAHABiosUpgradeEnd(&pLock);
        return std::to_string(locked) + " " + std::to_string(end) + (pLock ? " held" : " empty");
    });
    EXPECT_EQ(got, "0 -1 empty");
    EXPECT_TRUE(LockFree(box_->hostPath(kBiosLock)));
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{
                  "3 ERROR aha_core.cpp GetSysVersion: Failed to read major version from /etc.defaults/VERSION",
                  "3 ERROR aha_core.cpp KAVOAHABiosUpgradeEnd: Failed to get system version"}));
}

}  // namespace
