/*
 * What the C library's allocator holds, beside the resident memory of ResourceUsage.h: the bytes
 * handed out and not yet freed, the memory its arenas took from the system, and how many arenas
 * it has. Plain C99, for the C clients of the shared library.
 *
 * Why resident memory alone misjudges a process with threads: the allocator keeps freed memory for
 * reuse, in the arena of each thread (an ended thread's arena goes to the next new thread), and
 * where a new block lands in it follows how the threads and their frees interleave. A block that
 * lands in free pages not touched before raises the resident memory, once, while the bytes in use
 * stay where they were. A leak raises the bytes in use with every run, in whatever arena.
 */
#ifndef QS_TESTS_SUPPORT_ALLOCATOR_USAGE_H
#define QS_TESTS_SUPPORT_ALLOCATOR_USAGE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <malloc.h>
#define QS_ALLOCATOR_USAGE_KNOWN 1
#else
#define QS_ALLOCATOR_USAGE_KNOWN 0
#endif

typedef struct QsAllocatorUsage
{
    long inUseKiB;  /* handed out and not freed, in arenas and in mapped chunks; -1 when unknown */
    long systemKiB; /* taken from the system by every arena, and the mapped chunks; -1 when unknown */
    long arenas;    /* -1 when unknown */
} QsAllocatorUsage;

/* The arenas of the allocator, from the heaps malloc_info lists; -1 when it cannot say. */
static inline long QsAllocatorArenas(void)
{
#if QS_ALLOCATOR_USAGE_KNOWN
    char* text = NULL;
    size_t size = 0;
    long count = 0;
    const char* at;
    FILE* out = open_memstream(&text, &size);
    if (out == NULL)
        return -1;
    if (malloc_info(0, out) != 0) {
        fclose(out);
        free(text);
        return -1;
    }
    fclose(out);
    for (at = text; at != NULL && (at = strstr(at, "<heap nr=")) != NULL; ++at)
        ++count;
    free(text);
    return count;
#else
    return -1;
#endif
}

static inline QsAllocatorUsage QsAllocatorUsageNow(void)
{
    QsAllocatorUsage usage;
#if QS_ALLOCATOR_USAGE_KNOWN
    const struct mallinfo2 info = mallinfo2();
    usage.inUseKiB = (long)((info.uordblks + info.hblkhd) / 1024);
    usage.systemKiB = (long)((info.arena + info.hblkhd) / 1024);
    usage.arenas = QsAllocatorArenas();
#else
    usage.inUseKiB = -1;
    usage.systemKiB = -1;
    usage.arenas = -1;
#endif
    return usage;
}

#endif /* QS_TESTS_SUPPORT_ALLOCATOR_USAGE_H */
