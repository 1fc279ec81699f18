// What a successful update run does after its payload is staged: the
// database dump of old systems, the final progress record and the success line.
#pragma once

#include "common/updater_run.h"

// The script that dumps the database of a system older than build 5874, made
// afresh for each run and removed after it.
inline constexpr const char *UPDT_DB_DUMP_SCRIPT = "/tmp/.@DDPGDUMP.sh";
// Systems from this build on need no dump.
inline constexpr int UPDT_DB_DUMP_LAST_BUILD = 5873;

// Runs the dump script when the running system's build is below 5874 and
// removes it again. The dump and its messages go to "pgsql-32bit.sql" and
// "pg_upgrade_dump.log" in the database directory, files the updater makes
// there (or root's own of those names) and hands to the script open: what
// else the directory's owner left at those names is moved aside. A failed
// dump is only logged; it never fails the run.
void UPDTDumpDatabase();

// The dump, then progress "R" 0 ("S" 0 with -s) and the success line in the
// system log and the update history log. Cannot fail.
void UPDTRunPostActions(const UPDT_CONTEXT &ctx);
