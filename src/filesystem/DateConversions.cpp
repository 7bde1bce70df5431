/*
 * Converts through two intermediate forms: SystemTime holds the broken-down fields, a 64-bit tick
 * count holds the instant. On the way to local time, FileTimeToDateTime shifts the count by the
 * zone bias, FileTimeToSystemTime splits it into fields and DateTimeInZone attaches the same zone;
 * DateTimeToFileTime takes the reverse path. SystemTime goes no finer than milliseconds, so ticks
 * below that are dropped on the way. Nothing is cached here: the zone is read from the platform
 * again for each conversion that needs it.
 */
#include "filesystem/DateConversions.h"

#include <cstdlib>

#include "platform/Time.h"

namespace {

constexpr uint64_t kFileTicksPerMs = 10000;
constexpr uint64_t kMsPerDay = 86400000;
constexpr uint64_t kFileTicksPerDay = kMsPerDay * kFileTicksPerMs;

// Day numbers are used here only as differences from this one, so the day that Date counts from
// cancels out.
int32_t FileTimeEpochDay()
{
    return Date(1, 1, 1601).DayNumber();
}

// A zone's bias as a signed count of file-time ticks (UTC = local + bias).
int64_t BiasTicks(const TimeZoneOffset& zone)
{
    // The widening to 64 bits has to come first, because a single hour is already 36,000,000,000
    // ticks. An offset of -240 minutes gives a bias of +144,000,000,000.
    return -static_cast<int64_t>(zone.TotalMinutes()) * 60000 * static_cast<int64_t>(kFileTicksPerMs);
}

int64_t CurrentBiasTicks()
{
    return BiasTicks(GetLocalTimeZoneOffset());
}

DateTime DateTimeInZone(const SystemTime& time, const TimeZoneOffset& zone)
{
    // Multiplies before dividing; milliseconds / 1000 on its own would be 0 in integer arithmetic.
    uint32_t fraction = static_cast<uint32_t>(time.milliseconds) * kTicksPerSecond / 1000;
    return DateTime(TimeOfDay(static_cast<uint8_t>(time.hour), static_cast<uint8_t>(time.minute),
                              static_cast<uint8_t>(time.second), fraction),
                    Date(static_cast<uint8_t>(time.day), static_cast<uint8_t>(time.month),
                         static_cast<int16_t>(time.year)),
                    zone);
}

} // namespace

TimeZoneOffset TimeZoneOffsetFromBias(int32_t standardBias, int32_t daylightBias, bool daylight)
{
    // Biases of 300 and -60 with daylight time on give 240, stored as 4 h 0 min with the sign flag
    // 1; 0 and -60 give 1 h 0 min with the flag 0.
    int32_t bias = standardBias + (daylight ? daylightBias : 0);
    int32_t magnitude = std::abs(bias);
    return TimeZoneOffset(static_cast<uint8_t>(magnitude / 60), static_cast<uint8_t>(magnitude % 60),
                          standardBias > 0 ? 1 : 0, daylight ? 1 : 0);
}

TimeZoneOffset GetLocalTimeZoneOffset()
{
    platform::ZoneBias bias = platform::CurrentZoneBias();
    return TimeZoneOffsetFromBias(bias.standardBias, bias.daylightBias, bias.daylight);
}

DateTime GetLocalDateTime()
{
    platform::CalendarTime now = platform::CurrentLocalTime();
    // The fraction is passed as 0, so the result has whole seconds.
    return DateTime(
        TimeOfDay(static_cast<uint8_t>(now.hour), static_cast<uint8_t>(now.minute),
                  static_cast<uint8_t>(now.second), 0),
        Date(static_cast<uint8_t>(now.day), static_cast<uint8_t>(now.month), static_cast<int16_t>(now.year)),
        GetLocalTimeZoneOffset());
}

DateTime SystemTimeToDateTime(const SystemTime& time)
{
    return DateTimeInZone(time, GetLocalTimeZoneOffset());
}

void DateTimeToSystemTime(const DateTime& value, SystemTime& time)
{
    const TimeOfDay& t = value.GetTimeOfDay();
    const Date& d = value.GetDate();
    time.hour = t.GetHour();
    time.minute = t.GetMinute();
    time.second = t.GetSecond();
    time.milliseconds =
        static_cast<uint16_t>(static_cast<uint64_t>(t.GetFraction()) * 1000 / kTicksPerSecond);
    time.dayOfWeek = static_cast<uint16_t>(d.DayOfWeek());
    time.day = d.GetDay();
    time.month = d.GetMonth();
    time.year = static_cast<uint16_t>(d.GetYear());
}

void FileTimeToSystemTime(uint64_t fileTime, SystemTime& time)
{
    // A count of 864,015,000,000 splits into 1 day and 1500 ms, which is 1601-01-02 00:00:01.500.
    const uint64_t days = fileTime / kFileTicksPerDay;
    const uint64_t ms = (fileTime % kFileTicksPerDay) / kFileTicksPerMs;
    // Far-future counts land beyond year 32767 and give the overflow date.
    Date date(static_cast<int32_t>(FileTimeEpochDay() + static_cast<int64_t>(days)));
    time.year = static_cast<uint16_t>(date.GetYear());
    time.month = date.GetMonth();
    time.day = date.GetDay();
    time.dayOfWeek = static_cast<uint16_t>(date.DayOfWeek());
    time.hour = static_cast<uint16_t>(ms / 3600000);
    time.minute = static_cast<uint16_t>(ms / 60000 % 60);
    time.second = static_cast<uint16_t>(ms / 1000 % 60);
    time.milliseconds = static_cast<uint16_t>(ms % 1000);
}

uint64_t SystemTimeToFileTime(const SystemTime& time)
{
    Date date(static_cast<uint8_t>(time.day), static_cast<uint8_t>(time.month),
              static_cast<int16_t>(time.year));
    // Negative for dates before 1601. The dayOfWeek field is not read, so callers need not fill it
    // in.
    const int64_t days = static_cast<int64_t>(date.DayNumber()) - FileTimeEpochDay();
    const int64_t ms =
        ((static_cast<int64_t>(time.hour) * 60 + time.minute) * 60 + time.second) * 1000 + time.milliseconds;
    const int64_t total = days * static_cast<int64_t>(kMsPerDay) + ms;
    // The sign is tested before the cast, since a negative total would otherwise become a huge
    // unsigned count.
    return total < 0 ? 0 : static_cast<uint64_t>(total) * kFileTicksPerMs;
}

DateTime FileTimeToDateTime(uint64_t fileTime)
{
    // One look at the zone both shifts the time and names its offset, so the two always agree
    // (and every file's two times cost one look each, not two).
    const TimeZoneOffset zone = GetLocalTimeZoneOffset();
    const int64_t bias = BiasTicks(zone);
    uint64_t local = fileTime;
    // A positive bias is subtracted, and a time closer to the epoch than the bias becomes 0
    // instead of wrapping round.
    if (bias > 0)
        local = fileTime > static_cast<uint64_t>(bias) ? fileTime - static_cast<uint64_t>(bias) : 0;
    else
        local = fileTime + static_cast<uint64_t>(-bias);
    SystemTime time;
    FileTimeToSystemTime(local, time);
    return DateTimeInZone(time, zone);
}

uint64_t DateTimeToFileTime(const DateTime& value)
{
    SystemTime time;
    DateTimeToSystemTime(value, time);
    const uint64_t local = SystemTimeToFileTime(time);
    const int64_t bias = CurrentBiasTicks();
    // The opposite shift of FileTimeToDateTime: here the subtraction, with its stop at 0, falls to
    // zones east of Greenwich.
    if (bias < 0)
        return local > static_cast<uint64_t>(-bias) ? local - static_cast<uint64_t>(-bias) : 0;
    return local + static_cast<uint64_t>(bias);
}
