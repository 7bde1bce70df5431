/*
 * What a test process holds, so that a test can assert that a run gave everything back: the open
 * file descriptors (/proc/self/fd), the threads and the resident memory (Threads and VmRSS of
 * /proc/self/status) and the entries left under a folder (such as the library's temporary folder, $TMPDIR/qs_storage-<uid>).
 * Plain C99, so that the C clients of the shared library use it as the C++ suites do.
 *
 *     QsResourceUsage start = QsResourceUsageNow();
 *     ... run the case many times ...
 *     char why[1024];
 *     if (!QsResourcesReturned(start, QsResourceUsageNow(), 2048, why, sizeof why))
 *         fail(why);
 *
 * Take the start after one warm-up run: the first run fills caches (the engine's device list,
 * the log settings) that stay for the life of the process. A strict C99 client defines
 * _XOPEN_SOURCE 700 before its first include, for the POSIX calls used here.
 */
#ifndef QS_TESTS_SUPPORT_RESOURCE_USAGE_H
#define QS_TESTS_SUPPORT_RESOURCE_USAGE_H

#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef PATH_MAX
#define PATH_MAX 4096
#endif

typedef struct QsResourceUsage
{
    long descriptors; /* open file descriptors; -1 when /proc/self/fd cannot be read */
    long threads;     /* threads of the process; -1 when unknown */
    long residentKiB; /* VmRSS in KiB; -1 when unknown */
} QsResourceUsage;

/* The open descriptors of the process, the one that reads the list not counted. */
static inline long QsOpenDescriptorCount(void)
{
    long count = 0;
    DIR* folder = opendir("/proc/self/fd");
    struct dirent* entry;
    if (folder == NULL)
        return -1;
    while ((entry = readdir(folder)) != NULL)
        if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(folder))
            ++count;
    closedir(folder);
    return count;
}

/* "fd -> target" of every open descriptor, separated by "; ", cut to the buffer. */
static inline void QsDescribeOpenDescriptors(char* text, size_t size)
{
    DIR* folder = opendir("/proc/self/fd");
    struct dirent* entry;
    size_t used = 0;
    if (size == 0)
        return;
    text[0] = '\0';
    if (folder == NULL)
        return;
    while ((entry = readdir(folder)) != NULL) {
        char link[64];
        char target[PATH_MAX];
        ssize_t length;
        int written;
        if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(folder))
            continue;
        if (snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name) >= (int)sizeof link)
            continue;
        length = readlink(link, target, sizeof target - 1);
        target[length < 0 ? 0 : length] = '\0';
        written = snprintf(text + used, size - used, "%s%s -> %s", used == 0 ? "" : "; ", entry->d_name, target);
        if (written < 0 || (size_t)written >= size - used)
            break;
        used += (size_t)written;
    }
    closedir(folder);
}

/* A number of /proc/self/status, by its key ("VmRSS:", "Threads:"); -1 when missing. */
static inline long QsProcessStatusValue(const char* key)
{
    char line[256];
    long value = -1;
    const size_t length = strlen(key);
    FILE* status = fopen("/proc/self/status", "r");
    if (status == NULL)
        return -1;
    while (fgets(line, sizeof line, status) != NULL)
        if (strncmp(line, key, length) == 0) {
            value = strtol(line + length, NULL, 10);
            break;
        }
    fclose(status);
    return value;
}

static inline long QsResidentKiB(void)
{
    return QsProcessStatusValue("VmRSS:");
}

static inline long QsThreadCount(void)
{
    return QsProcessStatusValue("Threads:");
}

static inline QsResourceUsage QsResourceUsageNow(void)
{
    QsResourceUsage usage;
    usage.descriptors = QsOpenDescriptorCount();
    usage.threads = QsThreadCount();
    usage.residentKiB = QsResidentKiB();
    return usage;
}

/*
 * 1 when `now` holds no descriptor and no thread more than `start`, and at most `allowanceKiB`
 * more resident memory; otherwise 0, with `why` telling what stayed (and which descriptors are
 * open). Threads that end on their own a little later (a job's queue thread) may still count:
 * ask again after a short wait before calling that a leak.
 */
static inline int QsResourcesReturned(QsResourceUsage start, QsResourceUsage now, long allowanceKiB, char* why,
                                      size_t whySize)
{
    int returned = 1;
    size_t used = 0;
    if (whySize > 0)
        why[0] = '\0';
    if (start.descriptors < 0 || now.descriptors < 0 || start.threads < 0 || now.threads < 0 ||
        start.residentKiB < 0 || now.residentKiB < 0) {
        if (whySize > 0)
            snprintf(why, whySize, "/proc/self is not readable");
        return 0;
    }
    if (now.descriptors > start.descriptors) {
        returned = 0;
        if (whySize > 0) {
            int written = snprintf(why, whySize, "%ld descriptors open, %ld at the start: ", now.descriptors,
                                   start.descriptors);
            used = written < 0 ? 0 : (size_t)written < whySize ? (size_t)written : whySize - 1;
            QsDescribeOpenDescriptors(why + used, whySize - used);
            used = strlen(why);
        }
    }
    if (now.threads > start.threads) {
        returned = 0;
        if (whySize > used) {
            snprintf(why + used, whySize - used, "%s%ld threads, %ld at the start", used == 0 ? "" : "; ",
                     now.threads, start.threads);
            used = strlen(why);
        }
    }
    if (now.residentKiB > start.residentKiB + allowanceKiB) {
        returned = 0;
        if (whySize > used)
            snprintf(why + used, whySize - used, "%sresident memory %ld KiB, %ld KiB at the start (allowed %ld more)",
                     used == 0 ? "" : "; ", now.residentKiB, start.residentKiB, allowanceKiB);
    }
    return returned;
}

/*
 * The entries (files, folders, links) below `folder`, recursively; 0 when it does not exist.
 * `first`, when given, gets the path of one of them. An entry whose name starts with `skip`
 * (when not null) is neither counted nor entered.
 */
static inline long QsEntriesUnder(const char* folder, const char* skip, char* first, size_t firstSize)
{
    long count = 0;
    DIR* listing = opendir(folder);
    struct dirent* entry;
    if (listing == NULL)
        return 0;
    while ((entry = readdir(listing)) != NULL) {
        char path[PATH_MAX];
        struct stat info;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        if (skip != NULL && strncmp(entry->d_name, skip, strlen(skip)) == 0)
            continue;
        if (snprintf(path, sizeof path, "%s/%s", folder, entry->d_name) >= (int)sizeof path)
            continue;
        if (count == 0 && first != NULL && firstSize > 0)
            snprintf(first, firstSize, "%s", path);
        ++count;
        if (lstat(path, &info) == 0 && S_ISDIR(info.st_mode))
            count += QsEntriesUnder(path, NULL, NULL, 0);
    }
    closedir(listing);
    return count;
}

/* The library's per-user temporary folder as the environment names it now: $TMPDIR (or /tmp)
 * followed by "/qs_storage-<uid>". */
static inline void QsLibraryTemporaryFolder(char* path, size_t size)
{
    const char* base = getenv("TMPDIR");
    if (base == NULL || base[0] != '/')
        base = "/tmp";
    snprintf(path, size, "%s/qs_storage-%u", base, (unsigned)geteuid());
}

#endif /* QS_TESTS_SUPPORT_RESOURCE_USAGE_H */
