// Calendar values in which the library keeps volume, file and record times.
//
// The calendar is proleptic Julian up to 1582 and Gregorian from 1583 on; 1582 itself is the year of
// the change and lacks the ten days 5-14 October, so its October has 21 days. Years before 1 AD are
// negative (1 BC is -1) and there is no year 0. Times count in units of 1/600 second, the finest
// unit any on-disc format we write needs (ISO 9660 hundredths, UDF microseconds are rounded).
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Time units: 600 a second.
inline constexpr uint32_t kTicksPerSecond = 600;
inline constexpr uint32_t kTicksPerMinute = 36000;
inline constexpr uint32_t kTicksPerHour = 2160000;
inline constexpr uint32_t kTicksPerDay = 51840000;

class Date
{
public:
    Date() = default;
    Date(uint8_t day, uint8_t month, int16_t year) : day(day), month(month), year(year) {}
    // The date of a day number (days since 1 January of year 1); years beyond +-32767 give the
    // overflow and underflow dates.
    explicit Date(int32_t dayNumber);
    Date(const Date&) = default;
    Date& operator=(const Date& other);
    // No range check: the record readers keep whatever a disc holds and test IsValid later.
    static Date DateFromParts(uint8_t day, uint8_t month, int16_t year) { return Date(day, month, year); }

    uint8_t GetDay() const { return day; }
    uint8_t GetMonth() const { return month; }
    int16_t GetYear() const { return year; }

    bool operator==(const Date& other) const
    {
        return day == other.day && month == other.month && year == other.year;
    }
    bool operator<=(const Date& other) const;

    bool IsValid() const;
    // 1 based.
    int32_t DayOfYear() const;
    // Days since 1 January of year 1 (day 0); negative before it.
    int32_t DayNumber() const;
    // 0 Sunday .. 6 Saturday.
    int32_t DayOfWeek() const;

    static bool IsLeapYear(int32_t year);
    static int32_t DaysInYear(int32_t year);
    static const std::array<uint8_t, 12>& MonthLengths(int32_t year);

private:
    uint8_t day = 1;
    uint8_t month = 1;
    int16_t year = 1;
};

class TimeOfDay
{
public:
    TimeOfDay() = default;
    TimeOfDay(uint8_t hour, uint8_t minute, uint8_t second, uint32_t fraction, uint8_t extraDays = 0)
        : fraction(fraction), second(second), minute(minute), hour(hour), extraDays(extraDays)
    {
    }
    explicit TimeOfDay(uint32_t ticks) { SetFromTicks(ticks); }
    TimeOfDay(const TimeOfDay&) = default;
    TimeOfDay& operator=(const TimeOfDay&) = default;
    static TimeOfDay TimeOfDayFromParts(uint8_t hour, uint8_t minute, uint8_t second, uint32_t fraction,
                                        uint8_t extraDays)
    {
        return TimeOfDay(hour, minute, second, fraction, extraDays);
    }

    uint8_t GetHour() const { return hour; }
    uint8_t GetMinute() const { return minute; }
    uint8_t GetSecond() const { return second; }
    uint32_t GetFraction() const { return fraction; }
    uint8_t GetExtraDays() const { return extraDays; }
    void ClearExtraDays() { extraDays = 0; }

    bool IsValid() const;
    uint32_t TotalSeconds() const;
    // TotalSeconds x 600 + fraction, in unsigned 32-bit arithmetic.
    uint32_t Ticks() const;
    void SetFromTicks(uint32_t ticks);

    bool operator==(const TimeOfDay& other) const { return Ticks() == other.Ticks(); }

private:
    uint32_t fraction = 0; // 1/600 s, 0..599
    uint8_t second = 0;
    uint8_t minute = 0;
    uint8_t hour = 0;
    uint8_t extraDays = 0; // whole days carried over by arithmetic; 0 when normalised
};

class TimeZoneOffset
{
public:
    TimeZoneOffset() = default;
    TimeZoneOffset(uint8_t hours, uint8_t minutes, uint8_t negative, uint8_t daylight = 0)
        : hours(hours), minutes(minutes), negative(negative), daylight(daylight)
    {
    }
    TimeZoneOffset(const TimeZoneOffset&) = default;
    TimeZoneOffset& operator=(const TimeZoneOffset& other);
    static TimeZoneOffset TimeZoneOffsetFromParts(uint8_t hours, uint8_t minutes, uint8_t negative,
                                                  uint8_t daylight)
    {
        return TimeZoneOffset(hours, minutes, negative, daylight);
    }

    uint8_t GetHours() const { return hours; }
    uint8_t GetMinutes() const { return minutes; }
    uint8_t IsNegative() const { return negative; }
    uint8_t IsDaylight() const { return daylight; }

    bool operator==(const TimeZoneOffset& other) const
    {
        return hours == other.hours && minutes == other.minutes && negative == other.negative &&
               daylight == other.daylight;
    }

    bool IsValid() const { return hours <= 13 && minutes <= 60; }
    // Positive east of UTC.
    int32_t TotalMinutes() const;
    int32_t TotalTicks() const { return TotalMinutes() * static_cast<int32_t>(kTicksPerMinute); }

private:
    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint8_t negative = 0; // west of UTC
    uint8_t daylight = 0; // daylight saving time was in force when the offset was taken
};

class DateTime
{
public:
    DateTime() = default;
    DateTime(const TimeOfDay& time, const Date& date, const TimeZoneOffset& zone)
        : time(time), date(date), zone(zone)
    {
    }
    // The instant `ticks` (counted in UTC from 1 January of year 1) as seen in `zone`.
    DateTime(int64_t ticks, const TimeZoneOffset& zone);
    DateTime(const DateTime&) = default;
    DateTime& operator=(const DateTime& other);
    static DateTime DateTimeFromParts(const TimeOfDay& time, const Date& date, const TimeZoneOffset& zone)
    {
        return DateTime(time, date, zone);
    }
    // The named forms of assignment and equality.
    void Assign(const DateTime& other) { *this = other; }
    bool Equals(const DateTime& other) const { return *this == other; }

    const TimeOfDay& GetTimeOfDay() const { return time; }
    const Date& GetDate() const { return date; }
    const TimeZoneOffset& GetZone() const { return zone; }
    void SetTimeOfDay(const TimeOfDay& value) { time = value; }
    void SetDate(const Date& value) { date = value; }
    void SetZone(const TimeZoneOffset& value) { zone = value; }

    bool operator==(const DateTime& other) const
    {
        return time == other.time && date == other.date && zone == other.zone;
    }

    bool IsValid() const { return time.IsValid() && date.IsValid() && zone.IsValid(); }
    // A count in UTC.
    int64_t ToTicks() const;
    // Shows the same instant in another zone.
    void ConvertToZone(const TimeZoneOffset& newZone);

private:
    TimeOfDay time;
    Date date;
    TimeZoneOffset zone;
};

static_assert(sizeof(Date) == 4 && sizeof(TimeOfDay) == 8 && sizeof(TimeZoneOffset) == 4);
static_assert(sizeof(DateTime) == 16);

// "YYYY-MM-DDThh:mm:ss+hh:mm"; the fraction and the daylight flag are not written.
std::u16string FormatDateTimeIso8601(const DateTime& value);
