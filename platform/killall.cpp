// killall for the sandbox: "killall NAME..." sends SIGTERM to the processes
// of the sandbox (those sharing its mount namespace, whatever their root) that
// run a program of that name, and never touches the machine's own. Exit
// status 0 when every name matched at least one process, 1 otherwise (with
// "NAME: no process found"), as the real tool does. Every call is recorded in
// the call log under the name it was run by.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "standin.h"

namespace {

std::string Link(const std::string &path)
{
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string BaseName(const std::string &path) { return path.substr(path.find_last_of('/') + 1); }

// The program a process runs, by its executable or else its argument 0.
std::string ProgramName(const std::string &proc)
{
    std::string exe = Link(proc + "/exe");
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
    if (!exe.empty()) return BaseName(exe);
    std::ifstream cmdline(proc + "/cmdline");
    std::string arg0;
    std::getline(cmdline, arg0, '\0');
    return BaseName(arg0);
}

int KillByName(const std::string &name)
{
    const std::string ownNamespace = Link("/proc/self/ns/mnt");
    const pid_t self = getpid();
    int killed = 0;
    DIR *dir = opendir("/proc");
    if (dir == nullptr) return 0;
    while (const dirent *e = readdir(dir)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == self) continue;
        const std::string proc = std::string("/proc/") + e->d_name;
        if (Link(proc + "/ns/mnt") != ownNamespace || ProgramName(proc) != name) continue;
        if (kill(pid, SIGTERM) == 0) ++killed;
    }
    closedir(dir);
    return killed;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!standin::RecordCall(argv[0], argc, argv)) return 126;
    if (argc < 2) {
        std::fprintf(stderr, "usage: killall NAME...\n");
        return 1;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (KillByName(argv[i]) == 0) {
            std::fprintf(stderr, "%s: no process found\n", argv[i]);
            status = 1;
        }
    }
    return status;
}
