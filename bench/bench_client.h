/* What the C bench clients share: a UTF-8 string record of the library's, a monotonic clock and a host
 * tree of many small files. The including file defines _POSIX_C_SOURCE before its first include, for clock_gettime. */
#ifndef QS_BENCH_CLIENT_H
#define QS_BENCH_CLIENT_H

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "qs_storage.h"

static inline QS_String Utf8(const char* text)
{
    QS_String string;
    string.type = QS_StringType_Utf8;
    string.reserved = 0;
    string.size = strlen(text);
    string.buffer = (void*)text;
    return string;
}

static inline double Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Nonzero when the name does not fit. */
static inline int FileName(char* out, size_t size, const char* folder, long index)
{
    const int length = snprintf(out, size, "%s/f%06ld.txt", folder, index);
    return length < 0 || (size_t)length >= size;
}

/* The host tree of `count` files of a few bytes each. */
static inline int MakeTree(const char* tree, long count)
{
    char path[4096];
    long i;
    if (mkdir(tree, 0700) != 0)
        return 1;
    for (i = 0; i < count; ++i) {
        FILE* file;
        if (FileName(path, sizeof path, tree, i) != 0)
            return 1;
        file = fopen(path, "wb");
        if (file == NULL)
            return 1;
        fprintf(file, "file %ld\n", i);
        fclose(file);
    }
    return 0;
}

static inline void RemoveTree(const char* tree, long count)
{
    char path[4096];
    long i;
    for (i = 0; i < count; ++i)
        if (FileName(path, sizeof path, tree, i) == 0)
            unlink(path);
    rmdir(tree);
}

#endif
