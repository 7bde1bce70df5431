/*
 * A test-only LD_PRELOAD shim for the sample client's tests: it stretches or fails what the client
 * cannot be made to meet on demand. Built by the test at test time; the client knows nothing of it.
 *
 *   QS_SHIM_FSYNC=slow  every fsync and fdatasync first waits QS_SHIM_SECONDS (default 3), through
 *                       signals, then syncs
 *   QS_SHIM_FSYNC=eio   every fsync and fdatasync fails with EIO
 *   QS_SHIM_FSYNC=eio-folder  an fsync of a folder fails with EIO (files sync)
 *   QS_SHIM_LISTING=PATH the second listing of the folder PATH (opendir or fdopendir: the first is
 *                       the client's own walk, the second the library's add) waits QS_SHIM_SECONDS
 *   QS_SHIM_LSTAT=PATH  every lstat of PATH waits QS_SHIM_SECONDS ("lstat")
 *   QS_SHIM_OPEN=PATH   every open of PATH is logged ("open")
 *   QS_SHIM_LOG=PATH    a line is appended to PATH when a wait begins ("fsync", "listing", "lstat") or
 *                       a logged call is made
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void Note(const char* what)
{
    const char* log = getenv("QS_SHIM_LOG");
    int descriptor;
    if (log == NULL)
        return;
    descriptor = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor >= 0) {
        ssize_t written = write(descriptor, what, strlen(what));
        if (written >= 0)
            written = write(descriptor, "\n", 1);
        (void)written;
        close(descriptor);
    }
}

/* Waits the whole time even when a signal interrupts the sleep: a real sync is not cut short. */
static void Wait(const char* what)
{
    const char* text = getenv("QS_SHIM_SECONDS");
    struct timespec left;
    left.tv_sec = text != NULL ? atoi(text) : 3;
    left.tv_nsec = 0;
    Note(what);
    while (nanosleep(&left, &left) != 0 && errno == EINTR)
        ;
}

static int Sync(const char* name, int descriptor)
{
    const char* mode = getenv("QS_SHIM_FSYNC");
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, name);
    if (mode != NULL && strcmp(mode, "eio") == 0) {
        Note(name);
        errno = EIO;
        return -1;
    }
    if (mode != NULL && strcmp(mode, "eio-folder") == 0) {
        struct stat info;
        if (fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode)) {
            Note(name);
            errno = EIO;
            return -1;
        }
    }
    if (mode != NULL && strcmp(mode, "slow") == 0)
        Wait(name);
    return real(descriptor);
}

int lstat(const char* path, struct stat* info)
{
    int (*real)(const char*, struct stat*) = (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT, "lstat");
    const char* waited = getenv("QS_SHIM_LSTAT");
    if (waited != NULL && strcmp(path, waited) == 0)
        Wait("lstat");
    return real(path, info);
}

int fsync(int descriptor)
{
    return Sync("fsync", descriptor);
}

int fdatasync(int descriptor)
{
    return Sync("fdatasync", descriptor);
}

/* Counts the listings of QS_SHIM_LISTING; the second one waits. */
static void Listing(int descriptor)
{
    static int seen = 0;
    const char* folder = getenv("QS_SHIM_LISTING");
    struct stat listed, named;
    /* The library may list from more than one thread. */
    if (folder != NULL && fstat(descriptor, &listed) == 0 && stat(folder, &named) == 0 &&
        listed.st_dev == named.st_dev && listed.st_ino == named.st_ino &&
        __atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST) == 2)
        Wait("listing");
}

DIR* fdopendir(int descriptor)
{
    DIR* (*real)(int) = (DIR * (*)(int)) dlsym(RTLD_NEXT, "fdopendir");
    Listing(descriptor);
    return real(descriptor);
}

DIR* opendir(const char* path)
{
    DIR* (*real)(const char*) = (DIR * (*)(const char*)) dlsym(RTLD_NEXT, "opendir");
    DIR* folder = real(path);
    if (folder != NULL)
        Listing(dirfd(folder));
    return folder;
}

int open(const char* path, int flags, ...)
{
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    const char* logged = getenv("QS_SHIM_OPEN");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = (mode_t)va_arg(arguments, int);
        va_end(arguments);
    }
    if (logged != NULL && strcmp(path, logged) == 0)
        Note("open");
    return real(path, flags, mode);
}
