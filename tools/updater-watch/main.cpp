/*
 * Starts the update-run watcher on stdout and stderr; its return value becomes the program's exit
 * status.
 */
#include <cstdio>

#include "progress_watch.h"

int main(int argc, char **argv) { return WatchMain(argc, argv, stdout, stderr); }
