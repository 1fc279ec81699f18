// Post-actions of a successful update run.
#include "run/updater_post_action.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "common/updater_progress.h"
#include "common/updater_report.h"
#include "common/updater_util.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

namespace {

// Starts the database service with whichever of its two scripts the system
// has, dumps every database of the "postgres" superuser into the database
// directory (the target of "/var/services/pgsql") with the dump's messages
// beside it, and stops the service again. Every line ends with a space.
constexpr std::string_view kDumpScript =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
    "if [ -f /usr/kavo/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    "\tPGSQL_SCRIPT=\"/usr/kavo/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
    "else \n"
    "\tPGSQL_SCRIPT=\"/usr/kavo/etc.defaults/rc.sysv/pgsql.sh\" \n"
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";
static_assert(kDumpScript.size() == 431);

// The script made afresh, whole. False (errno telling why) when it could not be.
bool WriteDumpScript()
{
    vlibc::UniqueFd fd(VLIBCFileFixedCreate(UPDT_DB_DUMP_SCRIPT, O_WRONLY, 0600));
    if (!fd) return false;
    std::string_view rest = kDumpScript;
    while (!rest.empty()) {
        const ssize_t n = VLIBCProcWrite(fd.get(), rest.data(), rest.size());
        if (n <= 0) return false;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    return close(fd.release()) == 0;
}

// Runs the script. True when it ended with status 0.
bool RunDumpScript()
{
    if (!WriteDumpScript()) {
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
