/*
 * fixed_clock: an LD_PRELOAD shim that stops the wall clock, so that two runs of an image maker
 * write the same time stamps. scripts/compare-images builds it with cc:
 *
 *   cc -shared -fPIC -O2 -o fixed_clock.so scripts/fixed_clock.c -ldl
 *   QS_FIXED_CLOCK=1700000000 TZ=UTC LD_PRELOAD=$PWD/fixed_clock.so PROGRAM ...
 *
 * time(), gettimeofday() and clock_gettime(CLOCK_REALTIME and its coarse and TAI forms) answer the
 * second QS_FIXED_CLOCK names (default 1700000000, 2023-11-14 22:13:20 UTC) with no fraction; the
 * monotonic and CPU clocks are left alone, so that waits and timeouts still work. The zone is
 * pinned to UTC before the program's first look at it (localtime, tzset). statx() answers the second
 * QS_FIXED_BIRTH names (default: the clock's) as every entry's birth time, the one host time that
 * touch cannot set.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

/* The second an environment variable names, or `fallback` when it names none. */
static time_t SecondFrom(const char* variable, time_t fallback)
{
    const char* text = getenv(variable);
    if (text != NULL && *text != '\0') {
        char* end = NULL;
        long long value = strtoll(text, &end, 10);
        if (end != NULL && *end == '\0')
            return (time_t)value;
    }
    return fallback;
}

static time_t FixedSecond(void)
{
    return SecondFrom("QS_FIXED_CLOCK", (time_t)1700000000);
}

/* The C library declares these pointers never null, but a caller may still pass one: the compiler
 * is kept from dropping the check. */
static int Given(const void* pointer)
{
    const void* volatile seen = pointer;
    return seen != NULL;
}

__attribute__((constructor)) static void PinZone(void)
{
    setenv("TZ", "UTC", 1);
    tzset();
}

time_t time(time_t* out)
{
    time_t now = FixedSecond();
    if (out != NULL)
        *out = now;
    return now;
}

int gettimeofday(struct timeval* restrict tv, void* restrict tz)
{
    if (Given(tv)) {
        tv->tv_sec = FixedSecond();
        tv->tv_usec = 0;
    }
    if (tz != NULL)
        memset(tz, 0, 2 * sizeof(int)); /* struct timezone: minutes west, no daylight time */
    return 0;
}

typedef int (*ClockGetTime)(clockid_t, struct timespec*);

static int IsWallClock(clockid_t clock)
{
    return clock == CLOCK_REALTIME
#ifdef CLOCK_REALTIME_COARSE
           || clock == CLOCK_REALTIME_COARSE
#endif
#ifdef CLOCK_TAI
           || clock == CLOCK_TAI
#endif
        ;
}

int clock_gettime(clockid_t clock, struct timespec* tp)
{
    static ClockGetTime real = NULL;
    if (IsWallClock(clock)) {
        if (Given(tp)) {
            tp->tv_sec = FixedSecond();
            tp->tv_nsec = 0;
        }
        return 0;
    }
    if (real == NULL)
        real = (ClockGetTime)dlsym(RTLD_NEXT, "clock_gettime");
    return real != NULL ? real(clock, tp) : -1;
}

typedef int (*StatX)(int, const char*, int, unsigned int, struct statx*);

int statx(int folder, const char* restrict path, int flags, unsigned int mask, struct statx* restrict out)
{
    static StatX real = NULL;
    int result;
    if (real == NULL)
        real = (StatX)dlsym(RTLD_NEXT, "statx");
    if (real == NULL)
        return -1;
    result = real(folder, path, flags, mask, out);
    if (result == 0 && Given(out) && (out->stx_mask & STATX_BTIME) != 0) {
        out->stx_btime.tv_sec = (long long)SecondFrom("QS_FIXED_BIRTH", FixedSecond());
        out->stx_btime.tv_nsec = 0;
    }
    return result;
}
