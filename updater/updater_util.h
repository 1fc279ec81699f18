// The updater's utilities: version records, command runner and shared helpers.
#pragma once

// Runs a shell command line and waits for it. 0 when it exited with status 0,
// else -1 (logged).
int UPDTExecute(const char *szCommand);
