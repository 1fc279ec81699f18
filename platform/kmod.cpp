// The kernel module tools, for the sandbox (whose kernel is the machine's and
// must never load anything):
//     insmod FILE     "loads" the module: FILE must exist and begin with the
//                     ELF magic; its name is the value of a line "name=..."
//                     after it, else the file name without ".ko"/".o"
//     rmmod NAME      unloads a loaded module
// The loaded modules are the lines of /var/lib/appliance-sandbox/modules.
// Both fail with status 1 as the real tools do (missing file, invalid module,
// already loaded, not loaded) and 2 for a wrong command line. Every call is
// recorded in the call log under the name it was run by.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "standin.h"

namespace {

const std::string kModules = std::string(standin::kStateDir) + "/modules";

std::vector<std::string> Loaded()
{
    std::vector<std::string> names;
    std::ifstream in(kModules);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) names.push_back(line);
    }
    return names;
}

void Store(const std::vector<std::string> &names)
{
    standin::MakeStateDir();
    std::ofstream out(kModules, std::ios::trunc);
    for (const std::string &name : names) out << name << "\n";
}

std::string ModuleName(const std::string &path, const std::string &contents)
{
    const size_t at = contents.find("\nname=");
    if (at != std::string::npos) {
        const size_t start = at + 6;
        return contents.substr(start, contents.find('\n', start) - start);
    }
    std::string name = path.substr(path.find_last_of('/') + 1);
    for (const char *ext : {".ko", ".o"}) {
        const size_t len = std::strlen(ext);
        if (name.size() > len && name.compare(name.size() - len, len, ext) == 0) {
            name.resize(name.size() - len);
            break;
        }
    }
    return name;
}

int Insmod(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "insmod: ERROR: could not load module %s: No such file or directory\n", path.c_str());
        return 1;
    }
    const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (contents.compare(0, 4, "\177ELF") != 0) {
        std::fprintf(stderr, "insmod: ERROR: could not insert module %s: Invalid module format\n", path.c_str());
        return 1;
    }
    std::vector<std::string> names = Loaded();
    const std::string name = ModuleName(path, contents);
    for (const std::string &loaded : names) {
        if (loaded == name) {
            std::fprintf(stderr, "insmod: ERROR: could not insert module %s: File exists\n", path.c_str());
            return 1;
        }
    }
    names.push_back(name);
    Store(names);
    return 0;
}

int Rmmod(const std::string &name)
{
    std::vector<std::string> names = Loaded();
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (*it == name) {
            names.erase(it);
            Store(names);
            return 0;
        }
    }
    std::fprintf(stderr, "rmmod: ERROR: Module %s is not currently loaded\n", name.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!standin::RecordCall(argv[0], argc, argv)) return 126;
    const char *szName = std::strrchr(argv[0], '/');
    szName = szName ? szName + 1 : argv[0];
    if (argc != 2) {
        std::fprintf(stderr, "usage: insmod FILE | rmmod NAME\n");
        return 2;
    }
    return std::strcmp(szName, "rmmod") == 0 ? Rmmod(argv[1]) : Insmod(argv[1]);
}
