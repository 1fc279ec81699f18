// Starts a program for a test with its standard output and error in a file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// argv[0] is searched in PATH when it holds no "/". Returns the child's pid,
// or -1 when it cannot be started; the caller waits for it.
pid_t SpawnToFile(const std::vector<std::string> &argv, const std::string &outPath);
