/*
 * Starts a program with posix_spawnp. Its file actions open the output file as descriptor 1 and
 * duplicate it onto 2, so both streams land in one truncated file.
 */
#include "support/spawn_to_file.h"

#include <fcntl.h>
#include <spawn.h>

extern char **environ;

pid_t SpawnToFile(const std::vector<std::string> &argv, const std::string &outPath)
{
    // argv is copied because posix_spawnp takes non-const char pointers.
    std::vector<std::string> copy = argv;
    std::vector<char *> args;
    for (auto &a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // An empty argv gives -1 without spawning anything.
    if (args[0] == nullptr || posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}
