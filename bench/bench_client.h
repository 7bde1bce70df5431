/* What the C bench clients share: a UTF-8 string record of the library's and a monotonic clock.
 * The including file defines _POSIX_C_SOURCE before its first include, for clock_gettime. */
#ifndef QS_BENCH_CLIENT_H
#define QS_BENCH_CLIENT_H

#include <string.h>
#include <time.h>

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

#endif
