#include "core/DateTime.h"

#include <cstdio>

#include "core/Identifiers.h"
#include "core/TextConversion.h"

namespace {

constexpr std::array<uint8_t, 12> kCommonYear = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::array<uint8_t, 12> kLeapYear = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// October 1582 lost the days 5 to 14 to the Gregorian reform.
constexpr std::array<uint8_t, 12> kYear1582 = {31, 28, 31, 30, 31, 30, 31, 31, 30, 21, 30, 31};

constexpr int32_t kFirstGregorianYear = 1583;

// Day number of 1 January of `year`. 64-bit throughout: estimates of far-out years during the
// conversion from a day number exceed the 32-bit range before they are rejected.
int64_t YearStart(int64_t year)
{
    int64_t n = year < 1 ? -year : year - 1;
    // Before the era the leap years are 1, 5, 9 ... BC, so n years back hold (n + 3) / 4 of them.
    int64_t base = year < 1 ? 365 * n + (n + 3) / 4 : 365 * n + n / 4;
    if (year < 0)
        base = -base;
    // The Gregorian corrections of the years before `year` only: a century year's own skipped
    // 29 February lies after its 1 January. Ten days were dropped in 1582; 1600 is leap in both calendars.
    if (year >= kFirstGregorianYear)
        base += (year - 1201) / 400 - (year - 1501) / 100 - 10;
    return base;
}

// Year arithmetic skips the year 0, which the calendar does not have.
int64_t NextYear(int64_t year)
{
    return year == -1 ? 1 : year + 1;
}
int64_t PreviousYear(int64_t year)
{
    return year == 1 ? -1 : year - 1;
}

} // namespace

// ---- Date ----------------------------------------------------------------------------------

Date& Date::operator=(const Date& other)
{
    if (this != &other) {
        day = other.day;
        month = other.month;
        year = other.year;
    }
    return *this;
}

bool Date::operator<=(const Date& other) const
{
    if (year != other.year)
        return year < other.year;
    if (month != other.month)
        return month < other.month;
    return day <= other.day;
}

bool Date::IsLeapYear(int32_t year)
{
    // Astronomical numbering: 1 BC is year 0, so the leap years before Christ are 1, 5, 9 ... BC.
    int32_t y = year > 0 ? year : -year - 1;
    if (y % 4 != 0)
        return false;
    if (year >= 1582)
        return y % 400 == 0 || y % 100 != 0;
    return true;
}

int32_t Date::DaysInYear(int32_t year)
{
    if (year == 1582)
        return 355;
    return IsLeapYear(year) ? 366 : 365;
}

const std::array<uint8_t, 12>& Date::MonthLengths(int32_t year)
{
    if (year == 1582)
        return kYear1582;
    return IsLeapYear(year) ? kLeapYear : kCommonYear;
}

bool Date::IsValid() const
{
    if (day == 0 || month == 0 || year == 0 || month > 12)
        return false;
    return day <= MonthLengths(year)[month - 1];
}

int32_t Date::DayOfYear() const
{
    const auto& lengths = MonthLengths(year);
    int32_t result = day;
    for (int32_t m = 1; m < month && m <= 12; ++m)
        result += lengths[m - 1];
    return result;
}

int32_t Date::DayNumber() const
{
    return static_cast<int32_t>(YearStart(year) + DayOfYear() - 1);
}

int32_t Date::DayOfWeek() const
{
    int32_t r = DayNumber() % 7;
    if (r < 0)
        r += 7;
    // Day 0, 1 January of year 1 in the Julian calendar, was a Saturday.
    return (r + 6) % 7;
}

Date::Date(int32_t dayNumber)
{
    const int64_t n = dayNumber;
    const int64_t c = n / 1460;
    int64_t y = n >= 0 ? (n - c) / 365 + 1 : -1 - (c - n) / 365;
    int64_t base = YearStart(y);
    // The estimate is within a year or two; the bounds keep a corrupt count from looping long.
    for (int guard = 0; guard < 1000 && base + DaysInYear(static_cast<int32_t>(y)) <= n; ++guard) {
        base += DaysInYear(static_cast<int32_t>(y));
        y = NextYear(y);
    }
    for (int guard = 0; guard < 1000 && base > n; ++guard) {
        y = PreviousYear(y);
        base -= DaysInYear(static_cast<int32_t>(y));
    }
    if (y > 32767) {
        *this = OverflowDate;
        return;
    }
    if (y < -32767) {
        *this = UnderflowDate;
        return;
    }
    int64_t r = n - base;
    const auto& lengths = MonthLengths(static_cast<int32_t>(y));
    uint8_t m = 1;
    while (r >= lengths[m - 1] && m < 12) {
        r -= lengths[m - 1];
        ++m;
    }
    if (r < 0 || r > 30)
        return;
    day = static_cast<uint8_t>(r + 1);
    month = m;
    year = static_cast<int16_t>(y);
}

// ---- TimeOfDay -----------------------------------------------------------------------------

bool TimeOfDay::IsValid() const
{
    return extraDays == 0 && hour < 24 && minute < 60 && second < 60 && fraction < kTicksPerSecond;
}

uint32_t TimeOfDay::TotalSeconds() const
{
    return ((static_cast<uint32_t>(hour) + 24u * extraDays) * 60u + minute) * 60u + second;
}

uint32_t TimeOfDay::Ticks() const
{
    return TotalSeconds() * kTicksPerSecond + fraction;
}

void TimeOfDay::SetFromTicks(uint32_t ticks)
{
    fraction = ticks % kTicksPerSecond;
    second = static_cast<uint8_t>((ticks / kTicksPerSecond) % 60);
    minute = static_cast<uint8_t>((ticks / kTicksPerMinute) % 60);
    hour = static_cast<uint8_t>((ticks / kTicksPerHour) % 24);
    extraDays = static_cast<uint8_t>(ticks / kTicksPerDay);
}

// ---- TimeZoneOffset ------------------------------------------------------------------------

TimeZoneOffset& TimeZoneOffset::operator=(const TimeZoneOffset& other)
{
    if (this != &other) {
        hours = other.hours;
        minutes = other.minutes;
        negative = other.negative;
        daylight = other.daylight;
    }
    return *this;
}

int32_t TimeZoneOffset::TotalMinutes() const
{
    int32_t total = hours * 60 + minutes;
    return negative ? -total : total;
}

// ---- DateTime ------------------------------------------------------------------------------

DateTime& DateTime::operator=(const DateTime& other)
{
    if (this != &other) {
        time = other.time;
        date = other.date;
        zone = other.zone;
    }
    return *this;
}

int64_t DateTime::ToTicks() const
{
    return static_cast<int64_t>(date.DayNumber()) * kTicksPerDay - zone.TotalTicks() + time.Ticks();
}

DateTime::DateTime(int64_t ticks, const TimeZoneOffset& newZone)
{
    const int64_t perDay = kTicksPerDay;
    int64_t days = ticks / perDay;
    int64_t rest = ticks % perDay;
    if (rest < 0) {
        rest += perDay;
        days -= 1;
    }
    if (days > 2147483647)
        days = 2147483647;
    if (days < -2147483647)
        days = -2147483647;
    time.SetFromTicks(static_cast<uint32_t>(rest));
    date = Date(static_cast<int32_t>(days));
    ConvertToZone(newZone);
}

void DateTime::ConvertToZone(const TimeZoneOffset& newZone)
{
    if (newZone == zone)
        return;
    int64_t t = static_cast<int64_t>(time.Ticks()) +
                static_cast<int64_t>(newZone.TotalMinutes() - zone.TotalMinutes()) * kTicksPerMinute;
    // Offsets are bounded by the zone's byte fields, so a handful of days at most.
    while (t < 0) {
        date = Date(date.DayNumber() - 1);
        t += kTicksPerDay;
    }
    time.SetFromTicks(static_cast<uint32_t>(t));
    if (time.GetExtraDays() != 0) {
        date = Date(date.DayNumber() + time.GetExtraDays());
        time.ClearExtraDays();
    }
    zone = newZone;
}

std::u16string FormatDateTimeIso8601(const DateTime& value)
{
    const Date& d = value.GetDate();
    const TimeOfDay& t = value.GetTimeOfDay();
    const TimeZoneOffset& z = value.GetZone();
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", d.GetYear(), d.GetMonth(),
                  d.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond(), z.IsNegative() ? '-' : '+',
                  z.GetHours(), z.GetMinutes());
    return AnsiToWide(text);
}
