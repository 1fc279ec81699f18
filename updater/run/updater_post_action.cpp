// Post-actions of a successful update run.
#include "run/updater_post_action.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/updater_fs.h"
#include "common/updater_progress.h"
#include "common/updater_report.h"
#include "common/updater_util.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

namespace {

// Where the database service keeps its files; the dump goes there.
constexpr const char *kDatabaseLink = "/var/services/pgsql";
constexpr const char *kDumpFile = "pgsql-32bit.sql";
constexpr const char *kDumpLog = "pg_upgrade_dump.log";

// Starts the database service with whichever of its two scripts the system
// has, dumps every database of the "postgres" superuser and stops the service
// again. Every line ends with a space. The database directory belongs to the
// database's owner, who may put a link at any name in it: the dump and its
// messages therefore go to the two files the updater made there, by their
// open descriptions ("/proc/PID/fd/N"), never through a name in it.
std::string DumpScript(const std::string &dumpFile, const std::string &dumpLog)
{
    return "#!/bin/sh \n"
           "_PGDATA=/var/services/pgsql \n"
           "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
           "if [ -f /usr/kavo/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
           "\tPGSQL_SCRIPT=\"/usr/kavo/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
           "else \n"
           "\tPGSQL_SCRIPT=\"/usr/kavo/etc.defaults/rc.sysv/pgsql.sh\" \n"
           "fi \n"
           "${PGSQL_SCRIPT} start \n"
           "/usr/bin/pg_dumpall -U postgres --disable-triggers -f " +
           dumpFile + " > " + dumpLog +
           " 2>&1 \n"
           "${PGSQL_SCRIPT} stop \n";
}

// The script made afresh, whole. False (errno telling why) when it could not be.
bool WriteDumpScript(std::string_view script)
{
    vlibc::UniqueFd fd(VLIBCFileFixedCreate(UPDT_DB_DUMP_SCRIPT, O_WRONLY, 0600));
    if (!fd) return false;
    while (!script.empty()) {
        const ssize_t n = VLIBCProcWrite(fd.get(), script.data(), script.size());
        if (n <= 0) return false;
        script.remove_prefix(static_cast<size_t>(n));
    }
    return close(fd.release()) == 0;
}

// A regular file of root's with this one name, that nobody else may write.
bool RootsOwnFile(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Renames what is at the name in the directory to a free name that says
// whose it is. False (logged) when no such name could be taken.
bool MoveAside(int dirFd, const char *szName, uid_t owner)
{
    for (int n = 0; n < 100; ++n) {
        std::string aside = std::string(szName) + ".moved-aside-uid" + std::to_string(owner);
        if (n != 0) aside.append(1, '.').append(std::to_string(n));
        if (renameat2(dirFd, szName, dirFd, aside.c_str(), RENAME_NOREPLACE) == 0) {
            VLIBC_LOG_ERR("%s of uid %u moved aside as %s", szName, static_cast<unsigned>(owner), aside.c_str());
            return true;
        }
        if (errno != EEXIST) break;
    }
    VLIBC_LOG_ERR("cannot move %s of uid %u aside [%m]", szName, static_cast<unsigned>(owner));
    return false;
}

// Opens the named output of the dump in the database directory for writing,
// emptied: a file made afresh, or root's own file of the name. Whatever else
// is there (a link, another user's file, a file with further names) is moved
// aside first. The descriptor, or an invalid one (logged).
vlibc::UniqueFd OpenDumpOutput(int dirFd, const char *szName)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        vlibc::UniqueFd fd(openat(dirFd, szName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd) return fd;
        if (errno != EEXIST) break;
        struct stat st;
        if (fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            break;
        }
        if (!RootsOwnFile(st)) {
            if (!MoveAside(dirFd, szName, st.st_uid)) return {};
            continue;
        }
        fd.reset(openat(dirFd, szName, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened;
        if (fd && fstat(fd.get(), &opened) == 0 && RootsOwnFile(opened) && opened.st_ino == st.st_ino &&
            opened.st_dev == st.st_dev && ftruncate(fd.get(), 0) == 0) {
            return fd;
        }
    }
    VLIBC_LOG_ERR("cannot make %s in the database directory [%m]", szName);
    return {};
}

// The database directory: the target of its link, taken as the script takes
// it (a relative target from "/"). Invalid (logged) when it cannot be opened.
vlibc::UniqueFd OpenDatabaseDirectory()
{
    char szTarget[PATH_MAX] = {};
    const ssize_t n = readlink(kDatabaseLink, szTarget, sizeof(szTarget) - 1);
    vlibc::UniqueFd fd;
    if (n > 0) {
        const std::string target(szTarget, static_cast<size_t>(n));
        const std::string dir = target[0] == '/' ? target : "/" + target;
        fd.reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!fd) VLIBC_LOG_ERR("cannot open the database directory of %s [%m]", kDatabaseLink);
    return fd;
}

// Runs the script. True when it ended with status 0.
bool RunDumpScript()
{
    const vlibc::UniqueFd dir = OpenDatabaseDirectory();
    if (!dir) return false;
    const vlibc::UniqueFd dump = OpenDumpOutput(dir.get(), kDumpFile);
    if (!dump) return false;
    const vlibc::UniqueFd log = OpenDumpOutput(dir.get(), kDumpLog);
    if (!log) return false;
    if (!WriteDumpScript(DumpScript(UPDTDescriptorPath(dump.get()), UPDTDescriptorPath(log.get())))) {
        VLIBC_LOG_ERR("failed to create script for upgrading PostgreSQL [%m]");
        return false;
    }
    if (VLIBCFileExist(UPDT_DB_DUMP_SCRIPT) &&
        VLIBCExec("/bin/sh", UPDT_DB_DUMP_SCRIPT, nullptr, nullptr, nullptr) == 0) {
        return true;
    }
    VLIBC_LOG_ERR_STATE("failed to dump database");
    return false;
}

}  // namespace

void UPDTDumpDatabase()
{
    char szBuild[256] = {};
    long build = 0;
    if (UPDTCurrentBuild(szBuild, sizeof(szBuild), &build) <= 0) {
        VLIBC_LOG_ERR("Failed to get build number");
    } else if (build > UPDT_DB_DUMP_LAST_BUILD || RunDumpScript()) {
        unlink(UPDT_DB_DUMP_SCRIPT);
        return;
    }
    unlink(UPDT_DB_DUMP_SCRIPT);
    VLIBC_LOG_ERR("Failed to dump pgsql database.");
}

void UPDTRunPostActions(const UPDT_CONTEXT &ctx)
{
    UPDTDumpDatabase();
    UPDTProgressSucceeded(ctx.opts.blFinishS);
    VLIBC_LOG_ERR("Congratulations!! The update has been completed!!");
    UPDTAppendLog("Congratulations!! The update has been completed!!");
}
