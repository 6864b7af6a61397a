// Preloaded into the launcher (and the tools it starts) by the crash tests, to
// hold a process still inside a narrow window until the test kills it.
//
//   LV_HOLD_RENAME=/Game.old-   a rename (any of its calls) whose new name holds this text is done, then the process holds
//   LV_HOLD_CREATE=/Engine/     a file created for writing whose path holds this text is opened, then the process holds
//   LV_HOLD_FLAG=<path>         written (with the process id) once the process holds
//   LV_SLOW_OPEN=project.godot  an open whose path holds this text waits LV_SLOW_MS (default 3000) first, as on a slow disk
//
// Holding is pause() for ever: only a signal that kills ends it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void holdHere(void)
{
    const char *flag = getenv("LV_HOLD_FLAG");
    if (flag && *flag) {
        const int fd = open(flag, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[32];
            const int length = snprintf(text, sizeof text, "%d\n", (int)getpid());
            if (length > 0 && write(fd, text, (size_t)length) < 0)
                (void)0;
            close(fd);
        }
    }
    for (;;)
        pause();
}

static int matches(const char *variable, const char *path)
{
    const char *wanted = getenv(variable);
    return wanted && *wanted && path && strstr(path, wanted);
}

int rename(const char *from, const char *to)
{
    static int (*real)(const char *, const char *);
    if (!real)
        real = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    const int result = real(from, to);
    if (result == 0 && matches("LV_HOLD_RENAME", to))
        holdHere();
    return result;
}

int renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    static int (*real)(int, const char *, int, const char *);
    if (!real)
        real = (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
    const int result = real(fromFolder, from, toFolder, to);
    if (result == 0 && matches("LV_HOLD_RENAME", to))
        holdHere();
    return result;
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags)
{
    static int (*real)(int, const char *, int, const char *, unsigned int);
    if (!real)
        real = (int (*)(int, const char *, int, const char *, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    const int result = real(fromFolder, from, toFolder, to, flags);
    if (result == 0 && matches("LV_HOLD_RENAME", to))
        holdHere();
    return result;
}

static void beforeOpen(const char *path)
{
    if (!matches("LV_SLOW_OPEN", path))
        return;
    const char *ms = getenv("LV_SLOW_MS");
    const long wait = ms && *ms ? atol(ms) : 3000;
    struct timespec left = {wait / 1000, (wait % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0)
        ;
}

static void afterCreate(const char *path, int created)
{
    if (created && matches("LV_HOLD_CREATE", path))
        holdHere();
}

FILE *fopen(const char *path, const char *mode)
{
    static FILE *(*real)(const char *, const char *);
    if (!real)
        real = (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen");
    FILE *file = real(path, mode);
    afterCreate(path, file && mode && strchr(mode, 'w'));
    return file;
}

FILE *fopen64(const char *path, const char *mode)
{
    static FILE *(*real)(const char *, const char *);
    if (!real)
        real = (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen64");
    FILE *file = real(path, mode);
    afterCreate(path, file && mode && strchr(mode, 'w'));
    return file;
}

int open(const char *path, int flags, ...)
{
    static int (*real)(const char *, int, ...);
    if (!real)
        real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list arguments;
        va_start(arguments, flags);
        mode = (mode_t)va_arg(arguments, int);
        va_end(arguments);
    }
    beforeOpen(path);
    const int fd = real(path, flags, mode);
    afterCreate(path, fd >= 0 && (flags & O_CREAT));
    return fd;
}

int open64(const char *path, int flags, ...)
{
    static int (*real)(const char *, int, ...);
    if (!real)
        real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open64");
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list arguments;
        va_start(arguments, flags);
        mode = (mode_t)va_arg(arguments, int);
        va_end(arguments);
    }
    beforeOpen(path);
    const int fd = real(path, flags, mode);
    afterCreate(path, fd >= 0 && (flags & O_CREAT));
    return fd;
}

int openat(int folder, const char *path, int flags, ...)
{
    static int (*real)(int, const char *, int, ...);
    if (!real)
        real = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat");
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list arguments;
        va_start(arguments, flags);
        mode = (mode_t)va_arg(arguments, int);
        va_end(arguments);
    }
    beforeOpen(path);
    return real(folder, path, flags, mode);
}

int openat64(int folder, const char *path, int flags, ...)
{
    static int (*real)(int, const char *, int, ...);
    if (!real)
        real = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat64");
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list arguments;
        va_start(arguments, flags);
        mode = (mode_t)va_arg(arguments, int);
        va_end(arguments);
    }
    beforeOpen(path);
    return real(folder, path, flags, mode);
}
