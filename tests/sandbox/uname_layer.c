/* The sandbox's answer to uname(2), preloaded into the programs a sandbox
 * starts when its appliance names a machine and kernel release: the kernel's
 * own answer, with the machine and release replaced by the lines "machine=..."
 * and "release=..." of /var/lib/appliance-sandbox/uname (a missing line keeps
 * the kernel's). This kernel's release cannot be changed otherwise: a UTS
 * namespace gives a node name of its own, not a release. Never linked into
 * the product. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

static const char kAnswer[] = "/var/lib/appliance-sandbox/uname";

static void Replace(char *field, size_t cbField, const char *text, const char *key)
{
    const size_t cbKey = strlen(key);
    for (const char *line = text; *line;) {
        const char *end = strchr(line, '\n');
        const size_t len = end ? (size_t)(end - line) : strlen(line);
        if (len > cbKey && strncmp(line, key, cbKey) == 0 && line[cbKey] == '=') {
            size_t cbValue = len - cbKey - 1;
            if (cbValue >= cbField) cbValue = cbField - 1;
            memcpy(field, line + cbKey + 1, cbValue);
            field[cbValue] = '\0';
        }
        line += len + (end ? 1 : 0);
    }
}

int uname(struct utsname *buf)
{
    if (syscall(SYS_uname, buf) != 0) return -1;
    const int fd = open(kAnswer, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    const ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    Replace(buf->machine, sizeof(buf->machine), text, "machine");
    Replace(buf->release, sizeof(buf->release), text, "release");
    return 0;
}
