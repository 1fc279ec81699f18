// The program's entry: start records, platform facts, options and the choice
// of the one mode the run performs.
#pragma once

// The program: returns its exit status (a code of updater_result.h).
int UPDTMain(int argc, char **argv);
