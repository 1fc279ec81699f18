// Recording stand-in for a platform program inside the sandbox. Its
// behaviour is in /var/lib/appliance-sandbox/programs/<its resolved path>:
// the exit status, the path the test installed it as, and the rest is its
// standard output. Each call appends one line to the call log, under that path.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "standin.h"

namespace {

std::string ReadAll(const std::string &path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

bool WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    char self[PATH_MAX];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return 126;
    self[len] = '\0';

    const std::string behaviour = ReadAll(std::string("/var/lib/appliance-sandbox/programs") + self);
    const size_t statusEnd = behaviour.find('\n');
    const size_t pathEnd = statusEnd == std::string::npos ? statusEnd : behaviour.find('\n', statusEnd + 1);
    if (pathEnd == std::string::npos) return 126;
    const int status = std::atoi(behaviour.substr(0, statusEnd).c_str());
    const std::string installed = behaviour.substr(statusEnd + 1, pathEnd - statusEnd - 1);

    if (!standin::RecordCall(installed.c_str(), argc, argv)) return 126;

    if (!WriteAll(STDOUT_FILENO, behaviour.substr(pathEnd + 1))) return 126;
    return status;
}
