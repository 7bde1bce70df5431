// Conversions between the host's file times and the library's DateTime, in the machine's local
// time. A file time is the count of 100-nanosecond intervals since 1601-01-01 00:00 UTC, the unit
// that ISO 9660 and UDF times are converted through.
#pragma once

#include <cstdint>

#include "core/DateTime.h"

// A broken-down calendar time (the Windows SYSTEMTIME layout).
struct SystemTime
{
    uint16_t year = 1601;
    uint16_t month = 1;     // 1 to 12
    uint16_t dayOfWeek = 1; // 0 Sunday to 6 Saturday
    uint16_t day = 1;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

// Biases in minutes as added to local time to give UTC (positive west of Greenwich).
TimeZoneOffset TimeZoneOffsetFromBias(int32_t standardBias, int32_t daylightBias, bool daylight);

TimeZoneOffset GetLocalTimeZoneOffset();
DateTime GetLocalDateTime();

// The system time is taken as local time and gets the machine's current offset.
DateTime SystemTimeToDateTime(const SystemTime& time);
// The value's own offset is not used.
void DateTimeToSystemTime(const DateTime& value, SystemTime& time);

// A UTC file time to local time. As on the host this library was first written for, local file
// times are made with the current offset, not the one in force at the instant, so that the two
// conversions below are exact inverses.
DateTime FileTimeToDateTime(uint64_t fileTime);
// The value, taken as local time, to a UTC file time; 0 for dates before 1601.
uint64_t DateTimeToFileTime(const DateTime& value);

// The UTC calendar conversions underneath (no zone involved).
void FileTimeToSystemTime(uint64_t fileTime, SystemTime& time);
uint64_t SystemTimeToFileTime(const SystemTime& time);
