// Preloaded by the durability tests: records, in the order they happen, the
// calls that decide what survives a power cut, one line each in $LV_SYNC_LOG,
// fields split by tabs:
//
//   <pid> write <path>         a file opened for writing (created, truncated or not)
//   <pid> fsync <path>         fsync or fdatasync on a file or a folder
//   <pid> syncfs <path>        syncfs on the file system holding path
//   <pid> rename <from> <to>   a rename that succeeded
//
// Paths are the kernel's own (from /proc/self/fd), so they compare as strings.
// Lines are appended with one write each, so several processes may share a log.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static void record(const char *what, const char *first, const char *second)
{
    const char *log = getenv("LV_SYNC_LOG");
    if (!log || !*log)
        return;
    char line[5 * PATH_MAX];
    const int length = second ? snprintf(line, sizeof line, "%d\t%s\t%s\t%s\n", (int)getpid(), what, first, second)
                              : snprintf(line, sizeof line, "%d\t%s\t%s\n", (int)getpid(), what, first);
    if (length <= 0 || (size_t)length >= sizeof line)
        return;
    // Straight to the kernel, so this shim never sees its own calls.
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, line, (size_t)length) < 0)
        (void)0;
    close(fd);
}

static int pathOf(int fd, char *out, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, size - 1);
    if (n < 0)
        return -1;
    out[n] = '\0';
    return 0;
}

static void recordFd(const char *what, int fd)
{
    char path[PATH_MAX];
    if (pathOf(fd, path, sizeof path) == 0)
        record(what, path, NULL);
}

static void recordOpen(int fd, int flags)
{
    if (fd >= 0 && (flags & O_ACCMODE) != O_RDONLY)
        recordFd("write", fd);
}

// The folder part resolved, the last part as given: what a rename names.
static void resolved(int folder, const char *path, char *out, size_t size)
{
    char copy[PATH_MAX];
    char where[PATH_MAX];
    snprintf(copy, sizeof copy, "%s", path);
    const char *dir = dirname(copy);
    int ok = -1;
    if (path[0] == '/' || folder == AT_FDCWD) {
        ok = realpath(dir, where) ? 0 : -1;
    } else {
        char base[PATH_MAX];
        if (pathOf(folder, base, sizeof base) == 0) {
            char joined[2 * PATH_MAX + 2];
            snprintf(joined, sizeof joined, "%s/%s", base, dir);
            ok = realpath(joined, where) ? 0 : -1;
        }
    }
    snprintf(copy, sizeof copy, "%s", path);
    int length = ok == 0 ? snprintf(out, size, "%s/%s", where, basename(copy)) : snprintf(out, size, "%s", path);
    (void)length; // a path cut short only fails to match
}

typedef int (*OpenFn)(const char *, int, ...);
typedef int (*OpenAtFn)(int, const char *, int, ...);
typedef int (*FdFn)(int);
typedef int (*RenameFn)(const char *, const char *);
typedef int (*RenameAtFn)(int, const char *, int, const char *);
typedef int (*RenameAt2Fn)(int, const char *, int, const char *, unsigned int);

#define REAL(name, type) \
    static type real_##name; \
    if (!real_##name) \
        real_##name = (type)dlsym(RTLD_NEXT, #name)

static mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char *path, int flags, ...)
{
    REAL(open, OpenFn);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    const int fd = real_open(path, flags, mode);
    recordOpen(fd, flags);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    REAL(open64, OpenFn);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    const int fd = real_open64(path, flags, mode);
    recordOpen(fd, flags);
    return fd;
}

int openat(int folder, const char *path, int flags, ...)
{
    REAL(openat, OpenAtFn);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    const int fd = real_openat(folder, path, flags, mode);
    recordOpen(fd, flags);
    return fd;
}

int openat64(int folder, const char *path, int flags, ...)
{
    REAL(openat64, OpenAtFn);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    const int fd = real_openat64(folder, path, flags, mode);
    recordOpen(fd, flags);
    return fd;
}

int fsync(int fd)
{
    REAL(fsync, FdFn);
    const int result = real_fsync(fd);
    if (result == 0)
        recordFd("fsync", fd);
    return result;
}

int fdatasync(int fd)
{
    REAL(fdatasync, FdFn);
    const int result = real_fdatasync(fd);
    if (result == 0)
        recordFd("fsync", fd);
    return result;
}

int syncfs(int fd)
{
    REAL(syncfs, FdFn);
    const int result = real_syncfs(fd);
    if (result == 0)
        recordFd("syncfs", fd);
    return result;
}

static void recordRename(int fromFolder, const char *from, int toFolder, const char *to)
{
    char fromPath[2 * PATH_MAX + 2];
    char toPath[2 * PATH_MAX + 2];
    // The old name is gone by now: its folder is what is left to resolve.
    resolved(fromFolder, from, fromPath, sizeof fromPath);
    resolved(toFolder, to, toPath, sizeof toPath);
    record("rename", fromPath, toPath);
}

int rename(const char *from, const char *to)
{
    REAL(rename, RenameFn);
    const int result = real_rename(from, to);
    if (result == 0)
        recordRename(AT_FDCWD, from, AT_FDCWD, to);
    return result;
}

int renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    REAL(renameat, RenameAtFn);
    const int result = real_renameat(fromFolder, from, toFolder, to);
    if (result == 0)
        recordRename(fromFolder, from, toFolder, to);
    return result;
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags)
{
    REAL(renameat2, RenameAt2Fn);
    const int result = real_renameat2(fromFolder, from, toFolder, to, flags);
    if (result == 0)
        recordRename(fromFolder, from, toFolder, to);
    return result;
}
