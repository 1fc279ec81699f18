/* Test-only device layer of the appliance sandbox.
 *
 * This machine has no raw flash (MTD) driver and no driver for the
 * platform's control device. In a sandbox that describes a board, this
 * library is preloaded into every program (the sandbox's /etc/ld.so.preload)
 * and answers the opens of "/dev/kavobios" and "/dev/mtd<N>" from the board
 * described in device_layer.h: the control device's requests, the flash
 * driver's requests, and reads and writes of each flash partition, kept in
 * the board's flash file. Every request is appended to the request log, and
 * the board names the requests that fail.
 *
 * A program sees real descriptors (of /dev/null, so fcntl, close-on-exec and
 * fork behave) whose reads, writes, seeks, status and ioctls are answered
 * here; descriptors copied with dup, dup2, dup3 or fcntl share the open
 * device as the kernel's open file descriptions do, and fopen gets a stream
 * whose reads and writes come here too. Everything else passes through.
 *
 * Written in C: it is loaded into every program of the sandbox (the shell,
 * cp, dd, the checksum tool) and brings no language runtime with it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include "device_layer.h"

/* The overrides are exported with default visibility so that, with the library preloaded, the
   dynamic linker binds programs' calls to them ahead of the C library's own functions. */
#define EXPORT __attribute__((visibility("default")))
/* The large-file names of the same calls (one type on this architecture). */
/* NOLINTNEXTLINE(bugprone-macro-parentheses): "other" is the declared name */
#define ALIAS(name, other) extern __typeof(name) other __attribute__((alias(#name), visibility("default")));

/* ---- the functions of the C library this layer stands in front of ---- */

static struct {
    int (*open)(const char *, int, ...);
    int (*openat)(int, const char *, int, ...);
    int (*close)(int);
    ssize_t (*read)(int, void *, size_t);
    ssize_t (*write)(int, const void *, size_t);
    ssize_t (*pread)(int, void *, size_t, off_t);
    ssize_t (*pwrite)(int, const void *, size_t, off_t);
    off_t (*lseek)(int, off_t, int);
    int (*fstat)(int, struct stat *);
    int (*ioctl)(int, unsigned long, ...);
    int (*dup)(int);
    int (*dup2)(int, int);
    int (*dup3)(int, int, int);
    int (*fcntl)(int, int, ...);
    FILE *(*fopen)(const char *, const char *);
} real;

/* RTLD_NEXT looks the name up in the objects loaded after this library, which yields the C
   library's definition; without it nothing could be passed through, so a missing symbol aborts the
   program. */
static void *next_symbol(const char *name)
{
    void *sym = dlsym(RTLD_NEXT, name);
    if (sym == NULL) abort();
    return sym;
}

static void resolve(void)
{
    /* close is resolved last, so a non-null real.close means every pointer above it is already
       set; each exported function calls resolve, so a call that arrives before layer_init has run
       still finds them. */
    if (real.close != NULL) return;
    real.open = next_symbol("open");
    real.openat = next_symbol("openat");
    real.read = next_symbol("read");
    real.write = next_symbol("write");
    real.pread = next_symbol("pread");
    real.pwrite = next_symbol("pwrite");
    real.lseek = next_symbol("lseek");
    real.fstat = next_symbol("fstat");
    real.ioctl = next_symbol("ioctl");
    real.dup = next_symbol("dup");
    real.dup2 = next_symbol("dup2");
    real.dup3 = next_symbol("dup3");
    real.fcntl = next_symbol("fcntl");
    real.fopen = next_symbol("fopen");
    real.close = next_symbol("close");
}

/* Resolves the C library's functions once, when the library is loaded into the program. */
__attribute__((constructor)) static void layer_init(void) { resolve(); }

/* ---- the board ---- */

#define MAX_PARTS 32
/* Part and fail lines beyond these counts are ignored by load_board. */
#define MAX_FAILS 32
#define NAME_MAX_LEN 64

/* One partition: offset and size place its window in the flash file; datalen is what the msys
   table request reports for it; name is the rest of its line. */
struct part {
    uint64_t offset, size, datalen;
    char name[NAME_MAX_LEN];
};

struct fail {
    char device[NAME_MAX_LEN];
    char request[16];
    uint64_t arg;
    int err;
    unsigned times; /* fails this many times (0: every time) */
    int index;      /* its place in the board, which names its counter file */
};

/* The board file as read; every open, transfer and ioctl reads it again, so a table rewritten by
   another process is seen at once. */
struct board {
    int control;
    unsigned char clock[7];
    uint64_t flash_size;
    uint32_t erase;
    int msys;
    uint64_t max_read;
    int nparts;
    struct part parts[MAX_PARTS];
    int nfails;
    struct fail fails[MAX_FAILS];
};

/* Reads the whole file at path into a new zero-ended buffer; NULL when absent. */
static char *read_file(const char *path)
{
    /* Goes straight to the C library, so reading the board never enters the layer's own open
       again. */
    const int fd = real.open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return NULL;
    size_t cap = 4096, len = 0;
    char *buf = malloc(cap);
    for (;;) {
        if (buf == NULL) break;
        /* One byte always stays free for the terminating zero; when only that byte is left, the
           buffer doubles, for example from 4096 to 8192 bytes. */
        if (len + 1 >= cap) {
            char *bigger = realloc(buf, cap * 2);
            if (bigger == NULL) {
                free(buf);
                buf = NULL;
                break;
            }
            buf = bigger;
            cap *= 2;
        }
        const ssize_t n = real.read(fd, buf + len, cap - len - 1);
        /* An interrupted read is retried; an error or the end of the file stops the loop and keeps
           what was read so far. */
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += (size_t)n;
    }
    real.close(fd);
    if (buf != NULL) buf[len] = '\0';
    return buf;
}

static void copy_name(char *dst, const char *src)
{
    size_t n = strlen(src);
    /* Longer names are cut to 63 characters plus the zero. */
    if (n >= NAME_MAX_LEN) n = NAME_MAX_LEN - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* 1 with the board read, 0 when this sandbox describes none. */
static int load_board(struct board *b)
{
    /* Zeroed first, so an absent line leaves its value at 0: no control device, no read limit, no
       partitions and no failures. */
    memset(b, 0, sizeof *b);
    char *text = read_file(DEVICE_LAYER_BOARD);
    if (text == NULL) return 0;
    char *save = NULL;
    /* strtok_r treats runs of newlines as one separator, so empty lines are skipped. */
    for (char *line = strtok_r(text, "\n", &save); line != NULL; line = strtok_r(NULL, "\n", &save)) {
        char *rest = NULL;
        if (strncmp(line, "control ", 8) == 0) {
            b->control = atoi(line + 8);
        } else if (strncmp(line, "clock ", 6) == 0) {
            char *p = line + 6;
            /* Base 0 accepts decimal, 0x hex and leading-zero octal; when numbers run out, strtoul
               returns 0 and leaves p in place, so missing clock bytes read as 0. */
            for (int i = 0; i < 7; ++i) b->clock[i] = (unsigned char)strtoul(p, &p, 0);
        } else if (strncmp(line, "flash ", 6) == 0) {
            char *p = line + 6;
            b->flash_size = strtoull(p, &p, 0);
            b->erase = (uint32_t)strtoul(p, &p, 0);
            b->msys = (int)strtol(p, &p, 0);
        } else if (strncmp(line, "maxread ", 8) == 0) {
            b->max_read = strtoull(line + 8, NULL, 0);
        } else if (strncmp(line, "part ", 5) == 0 && b->nparts < MAX_PARTS) {
            struct part *pt = &b->parts[b->nparts++];
            char *p = line + 5;
            pt->offset = strtoull(p, &p, 0);
            pt->size = strtoull(p, &p, 0);
            /* "part 0 65536 100 boot loader" gives offset 0, size 65536, datalen 100 and the name
               "boot loader"; the Nth part line becomes "/dev/mtd<N>". */
            pt->datalen = strtoull(p, &rest, 0);
            if (*rest == ' ') ++rest;
            copy_name(pt->name, rest);
        } else if (strncmp(line, "fail ", 5) == 0 && b->nfails < MAX_FAILS) {
            struct fail *f = &b->fails[b->nfails++];
            char device[NAME_MAX_LEN], request[16];
            unsigned long long arg = 0;
            int err = EIO;
            unsigned times = 0;
            /* At least device, request, arg and errno must parse; times defaults to 0, meaning
               every time. "fail /dev/mtd1 read 4096 5" makes reads of mtd1 that reach offset 4096
               fail with errno 5. */
            if (sscanf(line + 5, "%63s %15s %lli %i %u", device, request, &arg, &err, &times) >= 4) {
                copy_name(f->device, device);
                memcpy(f->request, request, sizeof request);
                f->arg = (uint64_t)arg;
                f->err = err;
                f->times = times;
                /* The slot number names the counter file, for example "fail.2" for the third fail
                   line. */
                f->index = b->nfails - 1;
            } else {
                /* A line that does not parse gives its slot back. */
                --b->nfails;
            }
        }
    }
    free(text);
    return 1;
}

/* Rewrites the board file with the partition table as it is now. */
static int save_board(const struct board *b)
{
    char *text = malloc(16384);
    if (text == NULL) return -1;
    int len = snprintf(text, 16384, "control %d\nclock %u %u %u %u %u %u %u\nflash %llu %u %d\nmaxread %llu\n",
                       b->control, b->clock[0], b->clock[1], b->clock[2], b->clock[3], b->clock[4], b->clock[5],
                       b->clock[6], (unsigned long long)b->flash_size, b->erase, b->msys,
                       (unsigned long long)b->max_read);
    /* Adding lines stops once 16000 bytes are used, leaving room in the 16384-byte buffer for the
       line being written. */
    for (int i = 0; i < b->nparts && len < 16000; ++i) {
        len += snprintf(text + len, (size_t)(16384 - len), "part %llu %llu %llu %s\n",
                        (unsigned long long)b->parts[i].offset, (unsigned long long)b->parts[i].size,
                        (unsigned long long)b->parts[i].datalen, b->parts[i].name);
    }
    for (int i = 0; i < b->nfails && len < 16000; ++i) {
        len += snprintf(text + len, (size_t)(16384 - len), "fail %s %s %llu %d %u\n", b->fails[i].device,
                        b->fails[i].request, (unsigned long long)b->fails[i].arg, b->fails[i].err, b->fails[i].times);
    }
    /* The board is written to a ".new" file and then renamed over the old one, so a process
       loading the board sees either the old file or the new one, whole. */
    const char *tmp = DEVICE_LAYER_BOARD ".new";
    const int fd = real.open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int rc = -1;
    if (fd >= 0) {
        /* A short write counts as a failure and leaves the board file as it was. */
        rc = real.write(fd, text, (size_t)len) == len ? 0 : -1;
        real.close(fd);
        if (rc == 0) rc = rename(tmp, DEVICE_LAYER_BOARD);
    }
    free(text);
    return rc;
}

/* A failure that happens a number of times counts them in a file of its own. */
static void fail_counter(const struct fail *f, char *path, size_t cap)
{
    snprintf(path, cap, "%s/fail.%d", DEVICE_LAYER_DIR, f->index);
}

/* No counter is kept for failures without a limit, so they are never used up. */
static int fail_exhausted(const struct fail *f)
{
    if (f->times == 0) return 0;
    char path[128];
    fail_counter(f, path, sizeof path);
    struct stat st;
    /* The counter file grows by one byte per use; with times 2, it holds 2 bytes after two
       failures, and the third request goes through. */
    return stat(path, &st) == 0 && (uint64_t)st.st_size >= f->times;
}

/* Notes that the failure happened once more. */
static void fail_used(const struct fail *f)
{
    if (f->times == 0) return;
    char path[128];
    fail_counter(f, path, sizeof path);
    /* O_APPEND and O_CREAT let every process add its byte to the same counter. */
    const int fd = real.open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (real.write(fd, "x", 1) < 0) {
    }
    real.close(fd);
}

/* The failure the board names for this request (for an ioctl, for its code)
 * that has not happened as often as it should, or NULL. */
static const struct fail *find_fail(const struct board *b, const char *device, const char *request, unsigned long code)
{
    /* The first matching failure that is not used up wins; only ioctl entries compare arg, against
       the request code, while for reads and writes arg is an offset that transfer_limit checks. */
    for (int i = 0; i < b->nfails; ++i) {
        const struct fail *f = &b->fails[i];
        if (strcmp(f->device, device) != 0 || strcmp(f->request, request) != 0) continue;
        if (strcmp(request, "ioctl") == 0 && f->arg != code) continue;
        if (!fail_exhausted(f)) return f;
    }
    return NULL;
}

/* ---- the request log ---- */

static void hex(char *out, size_t cap, const void *data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char *p = data;
    /* Writes "-" when there are no bytes to show. */
    if (data == NULL || len == 0 || cap < 2) {
        snprintf(out, cap, "-");
        return;
    }
    size_t i = 0;
    /* Two digits per byte plus the final zero: a 1024-byte buffer shows at most 511 bytes, and
       longer data is cut short. */
    for (; i < len && 2 * i + 2 < cap; ++i) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 15];
    }
    out[2 * i] = '\0';
}

static void log_request(const char *device, const char *request, unsigned long code, uint64_t offset, uint64_t length,
                        long result, int err, const void *in, size_t inLen, const void *out, size_t outLen)
{
    /* 2300 bytes hold both hex fields at their full 1023 characters plus the other fields. */
    char inHex[1024], outHex[1024], line[2300];
    hex(inHex, sizeof inHex, in, inLen);
    hex(outHex, sizeof outHex, out, outLen);
    const int len = snprintf(line, sizeof line, "%d %s %s %lx %llu %llu %ld %d %s %s\n", (int)getpid(), device, request,
                             code, (unsigned long long)offset, (unsigned long long)length, result, err, inHex, outHex);
    /* The log is opened for each line, so lines from every process land in one file in the order
       they were written. */
    const int fd = real.open(DEVICE_LAYER_REQUESTS, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    /* One write per line: lines of several processes do not interleave. */
    if (real.write(fd, line, (size_t)len) < 0) {
    }
    real.close(fd);
}

/* ---- open devices ---- */

enum { KIND_CONTROL = 1, KIND_MTD = 2 };

struct device {
    /* The number of table entries that point to this device; the last release closes its flash
       descriptor and frees it. */
    int refs;
    int kind;
    int index; /* partition number of "/dev/mtd<N>" */
    char path[32];
    uint64_t base, size; /* the partition's window of the flash */
    /* The current position, counted from the start of the partition. */
    uint64_t pos;
    int accmode;
    int flash; /* descriptor of the flash file */
};

#define MAX_FDS 4096
/* Indexed by descriptor number; only numbers below MAX_FDS can be tracked, and device_open refuses
   a higher one. */
static struct device *devices[MAX_FDS];
/* Guards changes to the table and to the reference counts. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static struct device *tracked(int fd)
{
    if (fd < 0 || fd >= MAX_FDS) return NULL;
    return devices[fd];
}

static void release(struct device *d)
{
    if (d != NULL && --d->refs == 0) {
        if (d->flash >= 0) real.close(d->flash);
        free(d);
    }
}

/* Makes fd refer to d (as a copy made by dup does). */
static void share(int fd, struct device *d)
{
    if (fd < 0 || fd >= MAX_FDS) return;
    /* Whatever fd referred to before loses its reference, as a descriptor replaced by dup2 is
       closed. */
    release(devices[fd]);
    devices[fd] = d;
    if (d != NULL) ++d->refs;
}

/* "/dev/mtd<N>" -> N, else -1. */
static int mtd_number(const char *path)
{
    /* "/dev/mtd" needs at least one digit after it and nothing but digits: "/dev/mtd3" gives 3,
       while "/dev/mtdblock0" and "/dev/mtd" give -1; the n > 1000 check stops long numbers before
       they overflow. */
    if (strncmp(path, "/dev/mtd", 8) != 0 || path[8] == '\0') return -1;
    int n = 0;
    for (const char *p = path + 8; *p; ++p) {
        if (*p < '0' || *p > '9' || n > 1000) return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

/* Opens a device of the board: its descriptor, -1 with errno for a request
 * that fails, or -2 when the path is not one of the board's devices. */
static int device_open(const char *path, int flags)
{
    /* -2 hands the path back to the real call: a path outside /dev, no board file, a control path
       on a board without "control 1", or an mtd number with no matching part line. */
    if (path == NULL || strncmp(path, "/dev/", 5) != 0) return -2;
    const int number = mtd_number(path);
    if (number < 0 && strcmp(path, DEVICE_LAYER_CONTROL_PATH) != 0) return -2;
    struct board b;
    if (!load_board(&b)) return -2;
    if (number < 0 ? !b.control : number >= b.nparts) return -2;

    /* An open the board fails is logged with result -1 and uses up one of its times. */
    const struct fail *f = find_fail(&b, path, "open", 0);
    if (f != NULL) {
        fail_used(f);
        log_request(path, "open", 0, 0, 0, -1, f->err, NULL, 0, NULL, 0);
        errno = f->err;
        return -1;
    }
    struct device *d = calloc(1, sizeof *d);
    if (d == NULL) {
        errno = ENOMEM;
        return -1;
    }
    d->kind = number < 0 ? KIND_CONTROL : KIND_MTD;
    d->index = number;
    copy_name(d->path, path);
    /* Kept so that device_transfer can refuse reads on a write-only device and writes on a
       read-only one. */
    d->accmode = flags & O_ACCMODE;
    d->flash = -1;
    if (d->kind == KIND_MTD) {
        d->base = b.parts[number].offset;
        d->size = b.parts[number].size;
        /* Each open gets its own descriptor of the flash file, always read-write, since msys
           formatting writes through it whatever the open flags were. */
        d->flash = real.open(DEVICE_LAYER_FLASH, O_RDWR | O_CLOEXEC);
        if (d->flash < 0) {
            const int err = errno;
            free(d);
            errno = err;
            return -1;
        }
    }
    /* The program gets a real /dev/null descriptor with the requested access mode, close-on-exec
       and non-blocking flags, so the kernel's own descriptor calls, fork and exec behave as on a
       device. */
    const int fd = real.open("/dev/null", (flags & (O_ACCMODE | O_CLOEXEC | O_NONBLOCK)) | O_NOCTTY);
    /* A descriptor that cannot be tracked is closed and reported as EMFILE. */
    if (fd < 0 || fd >= MAX_FDS) {
        const int err = fd < 0 ? errno : EMFILE;
        if (fd >= 0) real.close(fd);
        if (d->flash >= 0) real.close(d->flash);
        free(d);
        errno = err;
        return -1;
    }
    pthread_mutex_lock(&lock);
    share(fd, d);
    pthread_mutex_unlock(&lock);
    /* For an open, LENGTH holds the flags and RESULT the new descriptor. */
    log_request(path, "open", 0, 0, (uint64_t)flags, fd, 0, NULL, 0, NULL, 0);
    return fd;
}

/* A transfer of len bytes at the device's position: how many may go, 0 at
 * the end, or -1 with errno for a failure the board names. */
static ssize_t transfer_limit(const struct board *b, const struct device *d, const char *request, size_t len)
{
    const struct fail *f = find_fail(b, d->path, request, 0);
    /* The transfer stops at the partition end, or earlier at the failure offset; bytes before that
       offset still go through. With size 65536, fail arg 4096, position 0 and 8192 bytes asked,
       4096 go through, and the next call at 4096 fails with the board's errno. */
    uint64_t end = d->size;
    if (f != NULL && f->arg < end) end = f->arg;
    if (d->pos >= end) {
        if (f != NULL && d->pos >= f->arg) {
            fail_used(f);
            errno = f->err;
            return -1;
        }
        /* At the partition end a write gets ENOSPC and a read returns 0, the end of the file. */
        if (strcmp(request, "write") == 0) {
            errno = ENOSPC;
            return -1;
        }
        return 0;
    }
    uint64_t n = len;
    if (n > end - d->pos) n = end - d->pos;
    /* The limit applies to reads only: with maxread 512, a 4096-byte read returns 512 bytes. */
    if (strcmp(request, "read") == 0 && b->max_read > 0 && n > b->max_read) n = b->max_read;
    return (ssize_t)n;
}

/* A read or write at the device's position, which moves on by what was done. */
static ssize_t device_transfer(struct device *d, void *buf, size_t len, int writing)
{
    /* The control device answers no reads or writes (EINVAL); writing to a read-only open or
       reading from a write-only one gives EBADF. */
    if (d->kind != KIND_MTD || d->accmode == (writing ? O_RDONLY : O_WRONLY)) {
        errno = d->kind != KIND_MTD ? EINVAL : EBADF;
        return -1;
    }
    const char *request = writing ? "write" : "read";
    struct board b;
    load_board(&b);
    ssize_t n = transfer_limit(&b, d, request, len);
    /* The partition's base turns the position into an offset in the flash file. */
    const off_t at = (off_t)(d->base + d->pos);
    if (n > 0) n = writing ? real.pwrite(d->flash, buf, (size_t)n, at) : real.pread(d->flash, buf, (size_t)n, at);
    /* errno is saved before logging, since log_request's own calls may change it; the log records
       the bytes asked for and the result. */
    const int err = n < 0 ? errno : 0;
    log_request(d->path, request, 0, d->pos, len, n, err, NULL, 0, NULL, 0);
    /* The position moves on only by the bytes actually transferred. */
    if (n > 0) d->pos += (uint64_t)n;
    errno = err;
    return n;
}

static off_t device_seek(struct device *d, off_t offset, int whence)
{
    if (d->kind != KIND_MTD) {
        errno = ESPIPE;
        return -1;
    }
    /* The base is picked before whence is checked; an unknown whence is refused just below. */
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)d->pos : (int64_t)d->size;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    const int64_t pos = base + offset;
    /* The position may equal the size but not pass it: with size 65536, SEEK_END with offset 0
       gives 65536, and offset 1 gives EINVAL. */
    if (pos < 0 || (uint64_t)pos > d->size) {
        errno = EINVAL;
        return -1;
    }
    d->pos = (uint64_t)pos;
    return (off_t)pos;
}

/* Fills [from, to) of the flash with 0xFF. */
static int erase_flash(int flash, uint64_t from, uint64_t to)
{
    static unsigned char ones[65536];
    /* 0xFF is written in 64 KiB chunks; a short write fails the erase. */
    memset(ones, 0xFF, sizeof ones);
    while (from < to) {
        const size_t n = to - from < sizeof ones ? (size_t)(to - from) : sizeof ones;
        if (real.pwrite(flash, ones, n, (off_t)from) != (ssize_t)n) return -1;
        from += n;
    }
    return 0;
}

/* The msys driver's requests; -1 with errno, or 0. */
static int msys_request(struct board *b, struct device *d, unsigned long code, void *arg)
{
    if (code == DEVICE_LAYER_REQ_MSYS_TABLE) {
        uint32_t *pairs = arg;
        /* Reports exactly eight pairs of size and data length for the first eight partitions, with
           zeros where the board has fewer. */
        for (size_t i = 0; i < DEVICE_LAYER_MSYS_PARTITIONS; ++i) {
            const int used = (int)i < b->nparts;
            pairs[2 * i] = used ? (uint32_t)b->parts[i].size : 0;
            pairs[2 * i + 1] = used ? (uint32_t)b->parts[i].datalen : 0;
        }
        return 0;
    }
    if (code == DEVICE_LAYER_REQ_MSYS_FORMAT) {
        const int blocks = *(const int *)arg;
        /* Formatting erases blocks × erase bytes from the start of the flash file, not from the
           partition's base, then clears every data length and saves the board. */
        if (blocks <= 0 || (uint64_t)blocks * b->erase > b->flash_size) {
            errno = EINVAL;
            return -1;
        }
        if (erase_flash(d->flash, 0, (uint64_t)blocks * b->erase) != 0) return -1;
        for (int i = 0; i < b->nparts; ++i) b->parts[i].datalen = 0;
        return save_board(b);
    }
    /* DEVICE_LAYER_REQ_MSYS_PARTITION */
    const uint32_t *counts = arg;
    uint64_t total = 0;
    for (int i = 0; i < DEVICE_LAYER_MSYS_PARTITIONS; ++i) total += counts[i];
    /* With erase 65536 and counts {4, 12, 0, ...}, partition 0 is bytes 0–262143, partition 1
       starts at 262144 with 786432 bytes, and the rest are empty at 1048576. */
    if (total * b->erase > b->flash_size) {
        errno = EINVAL;
        return -1;
    }
    uint64_t offset = 0;
    for (int i = 0; i < DEVICE_LAYER_MSYS_PARTITIONS; ++i) {
        /* Partitions that do not exist yet are added with the name "part<i>", so afterwards the
           board has at least eight. */
        if (i >= b->nparts) {
            snprintf(b->parts[i].name, NAME_MAX_LEN, "part%d", i);
            b->nparts = i + 1;
        }
        b->parts[i].offset = offset;
        b->parts[i].size = (uint64_t)counts[i] * b->erase;
        b->parts[i].datalen = 0;
        offset += b->parts[i].size;
    }
    /* Saved so that later opens and transfers in any process see the new table. */
    return save_board(b);
}

static int device_ioctl(struct device *d, unsigned long code, void *arg)
{
    struct board b;
    load_board(&b);
    /* inLen and outLen are the bytes logged as handed to and from the device; known marks the
       codes this device answers. */
    size_t inLen = 0, outLen = 0;
    int known = 0;
    if (d->kind == KIND_CONTROL) {
        known = 1;
        /* Hardware commands and power-on schedules are logged and otherwise just succeed. */
        if (code == DEVICE_LAYER_REQ_HW_COMMAND) inLen = 144;
        else if (code == DEVICE_LAYER_REQ_AUTO_POWER_ON) inLen = 308;
        else if (code == DEVICE_LAYER_REQ_RTC_GET) outLen = 7;
        else known = 0;
    } else if (code == DEVICE_LAYER_REQ_MEMGETINFO) {
        known = 1;
        outLen = sizeof(struct mtd_info_user);
    } else if (b.msys && code == DEVICE_LAYER_REQ_MSYS_TABLE) {
        known = 1;
        outLen = 2 * sizeof(uint32_t) * DEVICE_LAYER_MSYS_PARTITIONS;
    } else if (b.msys && code == DEVICE_LAYER_REQ_MSYS_FORMAT) {
        known = 1;
        inLen = sizeof(int);
    } else if (b.msys && code == DEVICE_LAYER_REQ_MSYS_PARTITION) {
        known = 1;
        inLen = sizeof(uint32_t) * DEVICE_LAYER_MSYS_PARTITIONS;
    }

    /* Checked in order: an unknown code gives ENOTTY, a null argument EFAULT, then a failure named
       by the board, and only then the answer. */
    int rc = 0, err = 0;
    const struct fail *f = find_fail(&b, d->path, "ioctl", code);
    if (!known) {
        rc = -1;
        err = ENOTTY;
    } else if (arg == NULL) {
        rc = -1;
        err = EFAULT;
    } else if (f != NULL) {
        fail_used(f);
        rc = -1;
        err = f->err;
    } else if (code == DEVICE_LAYER_REQ_RTC_GET) {
        memcpy(arg, b.clock, sizeof b.clock);
    } else if (code == DEVICE_LAYER_REQ_MEMGETINFO) {
        struct mtd_info_user info;
        memset(&info, 0, sizeof info);
        /* Reports the size of this partition, the board's erase size and a write size of 1; the
           type is NAND on msys boards and NOR otherwise. */
        info.type = b.msys ? MTD_NANDFLASH : MTD_NORFLASH;
        info.flags = b.msys ? MTD_CAP_NANDFLASH : MTD_CAP_NORFLASH;
        info.size = (uint32_t)d->size;
        info.erasesize = b.erase;
        info.writesize = 1;
        memcpy(arg, &info, sizeof info);
    } else if (d->kind == KIND_MTD) {
        rc = msys_request(&b, d, code, arg);
        if (rc != 0) err = errno;
    }
    /* IN is logged whenever there is an argument; OUT only when the request succeeded. */
    log_request(d->path, "ioctl", code, 0, inLen + outLen, rc, err, arg == NULL ? NULL : arg, inLen,
                rc == 0 && arg != NULL ? arg : NULL, rc == 0 ? outLen : 0);
    errno = err;
    return rc;
}

/* ---- the functions programs call ---- */

static mode_t open_mode(int flags, va_list ap)
{
    /* The mode argument is read only when O_CREAT or O_TMPFILE is given, since only then is one
       passed; O_TMPFILE includes other flag bits, so it is compared as a whole. */
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

static int open_common(const char *path, int flags, mode_t mode)
{
    resolve();
    const int fd = device_open(path, flags);
    if (fd != -2) return fd;
    return real.open(path, flags, mode);
}

EXPORT int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = open_mode(flags, ap);
    va_end(ap);
    return open_common(path, flags, mode);
}

/* The checked entry point that the C library's headers can route an open call to; it takes no
   mode. ALIAS exports the large-file names as the same functions. */
EXPORT int __open_2(const char *path, int flags) { return open_common(path, flags, 0); }
ALIAS(open, open64)
ALIAS(__open_2, __open64_2)

static int openat_common(int dirfd, const char *path, int flags, mode_t mode)
{
    resolve();
    /* Only absolute paths can name board devices; a relative path goes to the real openat with its
       dirfd. */
    if (path != NULL && path[0] == '/') {
        const int fd = device_open(path, flags);
        if (fd != -2) return fd;
    }
    return real.openat(dirfd, path, flags, mode);
}

EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = open_mode(flags, ap);
    va_end(ap);
    return openat_common(dirfd, path, flags, mode);
}

EXPORT int __openat_2(int dirfd, const char *path, int flags) { return openat_common(dirfd, path, flags, 0); }
ALIAS(openat, openat64)
ALIAS(__openat_2, __openat64_2)

EXPORT int close(int fd)
{
    /* The entry is logged with its final position and dropped under the lock before the real
       close, so it is gone before the kernel can hand the number out again. */
    resolve();
    pthread_mutex_lock(&lock);
    struct device *d = tracked(fd);
    if (d != NULL) {
        log_request(d->path, "close", 0, d->pos, 0, 0, 0, NULL, 0, NULL, 0);
        share(fd, NULL);
    }
    pthread_mutex_unlock(&lock);
    return real.close(fd);
}

EXPORT ssize_t read(int fd, void *buf, size_t len)
{
    resolve();
    struct device *d = tracked(fd);
    /* Untracked descriptors go straight to the C library. */
    return d != NULL ? device_transfer(d, buf, len, 0) : real.read(fd, buf, len);
}

EXPORT ssize_t write(int fd, const void *buf, size_t len)
{
    resolve();
    struct device *d = tracked(fd);
    /* The const is cast away only to share device_transfer, which passes the buffer to pwrite when
       writing. */
    return d != NULL ? device_transfer(d, (void *)buf, len, 1) : real.write(fd, buf, len);
}

/* Positioned transfers: done at offset, the position kept. */
static ssize_t positioned(struct device *d, void *buf, size_t len, off_t offset, int writing)
{
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    /* The position is saved and restored around the transfer, so pread and pwrite leave the
       descriptor's position unchanged, while keeping the transfer's errno. */
    const uint64_t saved = d->pos;
    d->pos = (uint64_t)offset;
    const ssize_t n = device_transfer(d, buf, len, writing);
    const int err = errno;
    d->pos = saved;
    errno = err;
    return n;
}

EXPORT ssize_t pread(int fd, void *buf, size_t len, off_t offset)
{
    resolve();
    struct device *d = tracked(fd);
    return d != NULL ? positioned(d, buf, len, offset, 0) : real.pread(fd, buf, len, offset);
}

ALIAS(pread, pread64)

EXPORT ssize_t pwrite(int fd, const void *buf, size_t len, off_t offset)
{
    resolve();
    struct device *d = tracked(fd);
    return d != NULL ? positioned(d, (void *)buf, len, offset, 1) : real.pwrite(fd, buf, len, offset);
}

ALIAS(pwrite, pwrite64)

EXPORT off_t lseek(int fd, off_t offset, int whence)
{
    resolve();
    struct device *d = tracked(fd);
    return d != NULL ? device_seek(d, offset, whence) : real.lseek(fd, offset, whence);
}

ALIAS(lseek, lseek64)

EXPORT int fstat(int fd, struct stat *st)
{
    resolve();
    /* The real fstat of the /dev/null descriptor is taken first and then made to look like the
       board's device. */
    const int rc = real.fstat(fd, st);
    struct device *d = tracked(fd);
    if (rc == 0 && d != NULL) {
        st->st_mode = S_IFCHR | 0600;
        /* For example, "/dev/mtd3" reports major 90, minor 6; the control device reports major 60,
           minor 0. */
        st->st_rdev = d->kind == KIND_MTD ? makedev(DEVICE_LAYER_MTD_MAJOR, 2 * d->index)
                                          : makedev(DEVICE_LAYER_CONTROL_MAJOR, 0);
        st->st_size = 0;
    }
    return rc;
}

/* The same record on this architecture. */
_Static_assert(sizeof(struct stat) == sizeof(struct stat64), "stat and stat64 differ");
/* Forwarded through a cast, which the assertion above allows. */
EXPORT int fstat64(int fd, struct stat64 *st) { return fstat(fd, (struct stat *)st); }

EXPORT int ioctl(int fd, unsigned long code, ...)
{
    resolve();
    va_list ap;
    va_start(ap, code);
    /* A single pointer argument is taken for every request code. */
    void *arg = va_arg(ap, void *);
    va_end(ap);
    struct device *d = tracked(fd);
    return d != NULL ? device_ioctl(d, code, arg) : real.ioctl(fd, code, arg);
}

EXPORT int dup(int fd)
{
    resolve();
    /* The copy points to the same device record, so the two descriptors share a position, as
       copies of a kernel open file description do. */
    const int copy = real.dup(fd);
    pthread_mutex_lock(&lock);
    if (copy >= 0 && tracked(fd) != NULL) share(copy, tracked(fd));
    pthread_mutex_unlock(&lock);
    return copy;
}

static int dup_to(int fd, int target, int rc)
{
    pthread_mutex_lock(&lock);
    /* Copying a descriptor onto itself changes nothing; otherwise the target points to fd's
       device, or to none when fd is not tracked, which clears any old entry the target had. */
    if (rc >= 0 && fd != target) share(target, tracked(fd));
    pthread_mutex_unlock(&lock);
    return rc;
}

EXPORT int dup2(int fd, int target)
{
    resolve();
    return dup_to(fd, target, real.dup2(fd, target));
}

EXPORT int dup3(int fd, int target, int flags)
{
    resolve();
    return dup_to(fd, target, real.dup3(fd, target, flags));
}

EXPORT int fcntl(int fd, int cmd, ...)
{
    resolve();
    va_list ap;
    va_start(ap, cmd);
    /* The argument is read as a pointer and passed on for every command. */
    void *arg = va_arg(ap, void *);
    va_end(ap);
    const int rc = real.fcntl(fd, cmd, arg);
    /* Only the duplicating commands create a new descriptor that must share the device. */
    if ((cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) && rc >= 0) {
        pthread_mutex_lock(&lock);
        if (tracked(fd) != NULL) share(rc, tracked(fd));
        pthread_mutex_unlock(&lock);
    }
    return rc;
}
ALIAS(fcntl, fcntl64)


/* Streams on a device: their reads and writes come through this layer. */

static ssize_t stream_read(void *cookie, char *buf, size_t len) { return read((int)(intptr_t)cookie, buf, len); }

/* Returns 0 when the write fails, since stdio's cookie writes must not return a negative count. */
static ssize_t stream_write(void *cookie, const char *buf, size_t len)
{
    const ssize_t n = write((int)(intptr_t)cookie, buf, len);
    return n < 0 ? 0 : n;
}

/* stdio gets the new position back through offset. */
static int stream_seek(void *cookie, off64_t *offset, int whence)
{
    const off_t pos = lseek((int)(intptr_t)cookie, (off_t)*offset, whence);
    if (pos < 0) return -1;
    *offset = pos;
    return 0;
}

/* Closing the stream goes through this layer's close, which drops the device entry. */
static int stream_close(void *cookie) { return close((int)(intptr_t)cookie); }

static FILE *fopen_common(const char *path, const char *mode)
{
    resolve();
    /* The stream mode becomes open flags: "r" gives O_RDONLY, "w" or "a" O_WRONLY, any "+" O_RDWR,
       and "e" adds O_CLOEXEC, so "we" gives O_WRONLY | O_CLOEXEC; no create or truncate flag is
       needed for a device. */
    int flags = O_RDONLY;
    if (mode != NULL && (mode[0] == 'w' || mode[0] == 'a')) flags = O_WRONLY;
    if (mode != NULL && strchr(mode, '+') != NULL) flags = O_RDWR;
    if (mode != NULL && strchr(mode, 'e') != NULL) flags |= O_CLOEXEC;
    const int fd = device_open(path, flags);
    /* Paths that are not board devices go to the real fopen; a failed device open returns NULL
       with errno set by device_open. */
    if (fd == -2) return real.fopen(path, mode);
    if (fd < 0) return NULL;
    const cookie_io_functions_t io = {stream_read, stream_write, stream_seek, stream_close};
    /* The cookie is the descriptor itself. */
    FILE *stream = fopencookie((void *)(intptr_t)fd, mode, io); /* NOLINT(performance-no-int-to-ptr) */
    /* When the stream cannot be made, the device descriptor is closed again. */
    if (stream == NULL) close(fd);
    return stream;
}

EXPORT FILE *fopen(const char *path, const char *mode) { return fopen_common(path, mode); }
ALIAS(fopen, fopen64)
