// Wall-clock time and the local time zone of the host.
#pragma once

#include <cstdint>

namespace platform {

// A broken-down calendar time.
struct CalendarTime
{
    int32_t year = 1970;
    int32_t month = 1; // 1 to 12
    int32_t day = 1;   // 1 to 31
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t millisecond = 0;
    int32_t dayOfWeek = 4; // 0 Sunday to 6 Saturday
};

// Seconds since 1970-01-01 UTC; false when the clock cannot be read.
bool CurrentUnixTime(int64_t& seconds);

// The local calendar time of an instant given in seconds since 1970 UTC; false when the instant
// is outside what the host can convert.
bool LocalCalendarTime(int64_t unixSeconds, CalendarTime& local);

// The current local time, with milliseconds.
CalendarTime CurrentLocalTime();

// The current offset of local time from UTC in the Windows sense of a bias: minutes that are
// added to local time to give UTC (positive west of Greenwich).
struct ZoneBias
{
    int32_t standardBias = 0; // bias of the zone's standard time
    int32_t daylightBias = 0; // added to the standard bias while daylight time is in force
    bool daylight = false;    // daylight saving time is in force now
};
ZoneBias CurrentZoneBias();

} // namespace platform
