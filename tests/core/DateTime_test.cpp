/*
 * Checks the calendar, time-of-day, zone and combined date-time types against fixed values,
 * against std::chrono and against their own inverse conversions. Days are counted from 1 January
 * of year 1 as day 0, with Julian leap years up to October 1582, Gregorian ones after it and no
 * year 0. Ticks run at 600 a second, and the tick count of a DateTime is its instant in UTC, so
 * the zone tests compare ticks to show that a change of zone leaves the instant alone. The chrono
 * comparison rests on the day number of 1 January 1970, which the known-day table pins separately.
 */
#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/DateTime.h"
#include "core/TextConversion.h"

namespace {

struct KnownDay
{
    Date date;
    int32_t dayNumber;
    int32_t dayOfWeek;
};

TEST(DateTest, KnownDayNumbersAndWeekdays)
{
    // Weekdays count from Sunday as 0. Day 0 is a 6, so day n falls on (n + 6) modulo 7, rounded
    // down for negative n: day -366 gives -360, which is 4 above -364.
    const KnownDay cases[] = {
        {Date(1, 1, 2000), 730121, 6}, // Saturday
        {Date(1, 1, 1), 0, 6},         // Julian calendar: a Saturday
        {Date(31, 12, -1), -1, 5},     // 1 BC is a leap year
        {Date(1, 1, -1), -366, 4},
        {Date(1, 1, 1970), 719164, 4}, // Thursday, the Unix epoch
        {Date(1, 1, 1601), 584390, 1}, // Monday, the file-time epoch
        // Four years back from 1 AD hold one leap year (1 BC), eight years back two (1 and 5 BC).
        {Date(1, 1, -4), -1461, 1},
        {Date(1, 1, -5), -1827, 6},
        {Date(1, 1, -8), -2922, 3},
        {Date(21, 10, 1582), 577753, 0}, // last day of the shortened October
        {Date(1, 11, 1582), 577754, 1},
        {Date(1, 1, 1583), 577815, 6},
        {Date(1, 1, 1900), 693597, 1}, // Monday
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dayNumber);
        EXPECT_EQ(c.date.DayNumber(), c.dayNumber);
        EXPECT_EQ(c.date.DayOfWeek(), c.dayOfWeek);
        EXPECT_EQ(Date(c.dayNumber), c.date);
    }
    // The Unix epoch lies 134774 days after the file-time epoch, as every host's clock agrees.
    EXPECT_EQ(Date(1, 1, 1970).DayNumber() - Date(1, 1, 1601).DayNumber(), 134774);
}

TEST(DateTest, DayNumberRoundTripsAcrossYearZeroAndTheCalendarChange)
{
    // Every day around 1 AD, around the reform of 1582, and a sample far out in both directions.
    const int32_t ranges[][2] = {
        {-2000, 2000}, {577000, 578600}, {11000000, 11001000}, {-11000000, -10999000}};
    for (const auto& range : ranges) {
        Date previous(range[0] - 1);
        for (int32_t n = range[0]; n <= range[1]; ++n) {
            Date d(n);
            ASSERT_TRUE(d.IsValid()) << n;
            ASSERT_EQ(d.DayNumber(), n);
            // Together these two demand that each day be strictly later than the one before; the
            // first alone would accept two numbers giving the same date.
            ASSERT_TRUE(previous <= d) << n;
            ASSERT_FALSE(d <= previous) << n;
            ASSERT_EQ(d.DayOfYear(), n - Date(1, 1, d.GetYear()).DayNumber() + 1);
            previous = d;
        }
    }
}

// Day number of a Gregorian date by the standard library's own calendar, which knows nothing of our
// formula: its day 0 is 1 January 1970.
int64_t ChronoDayNumber(int y, unsigned m, unsigned d)
{
    using namespace std::chrono;
    const sys_days days{year{y} / month{m} / day{d}};
    // For 1 January 1970 chrono gives 0, and adding 719164 shifts its count onto the one used by
    // Date.
    return static_cast<int64_t>(days.time_since_epoch().count()) + Date(1, 1, 1970).DayNumber();
}

TEST(DateTest, GregorianYearsAgreeWithTheStandardCalendar)
{
    // Every year of the Gregorian range: century years not divisible by 400 are where a count of
    // corrections is most easily off by one.
    for (int y = 1583; y <= 9999; ++y) {
        SCOPED_TRACE(y);
        const Date jan1(1, 1, static_cast<int16_t>(y));
        // 1 March lies beyond a possible 29 February, so it shows a wrong leap rule in the same
        // year, which 1 January cannot: the gap between them is 59 days in 1900 and 60 in 2000.
        const Date mar1(1, 3, static_cast<int16_t>(y));
        ASSERT_EQ(jan1.DayNumber(), ChronoDayNumber(y, 1, 1));
        ASSERT_EQ(mar1.DayNumber(), ChronoDayNumber(y, 3, 1));
        const std::chrono::weekday wd{std::chrono::sys_days{std::chrono::year{y} / 1 / 1}};
        ASSERT_EQ(static_cast<unsigned>(jan1.DayOfWeek()), wd.c_encoding());
    }
    // Every day of the range maps back to the date the standard calendar gives, and round trips.
    const int32_t first = Date(1, 1, 1583).DayNumber();
    const int32_t last = Date(31, 12, 9999).DayNumber();
    const auto epoch = Date(1, 1, 1970).DayNumber();
    for (int32_t n = first; n <= last; ++n) {
        const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{n - epoch}}};
        const Date d(n);
        // The loop covers about three million days, so a mismatch ends the test at the first bad
        // day instead of reporting each one.
        if (d.GetYear() != static_cast<int>(ymd.year()) || d.GetMonth() != static_cast<unsigned>(ymd.month()) ||
            d.GetDay() != static_cast<unsigned>(ymd.day()) || d.DayNumber() != n) {
            // Adding 0 promotes the value to int, so a character-sized day or month prints as a
            // number.
            FAIL() << "day " << n << " gives " << d.GetDay() + 0 << "." << d.GetMonth() + 0 << "." << d.GetYear()
                   << ", expected " << static_cast<unsigned>(ymd.day()) << "." << static_cast<unsigned>(ymd.month())
                   << "." << static_cast<int>(ymd.year());
        }
    }
}

TEST(DateTest, DayNumbersBeyondTheYearRangeGiveTheDefaultDate)
{
    EXPECT_EQ(Date(INT32_MAX), Date());
    EXPECT_EQ(Date(INT32_MIN + 1), Date());
    // More days than 32767 years can fill, even if each were a leap year, so the year would not
    // fit in 16 bits.
    EXPECT_EQ(Date(32767 * 366), Date());
    Date last(31, 12, 32767);
    EXPECT_EQ(Date(last.DayNumber()), last);
}

TEST(DateTest, Validity)
{
    struct Case
    {
        Date date;
        bool valid;
    };
    // The year decides the rule: 1500 is a leap year in the Julian calendar, 1900 is not in the
    // Gregorian one. Before year 1 the leap years are -1, -5 and so on, and 1582 loses 22 to 31
    // October, which leaves 355 days.
    const Case cases[] = {
        {Date(31, 10, 1582), false}, {Date(21, 10, 1582), true}, {Date(29, 2, 1900), false},
        {Date(29, 2, 1500), true},   {Date(29, 2, 2000), true},  {Date(29, 2, 1582), false},
        {Date(29, 2, -1), true},     {Date(29, 2, -2), false},   {Date(0, 1, 2000), false},
        {Date(1, 0, 2000), false},   {Date(1, 13, 2000), false}, {Date(1, 1, 0), false},
        {Date(31, 12, 2000), true},  {Date(31, 4, 2000), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.date.IsValid(), c.valid)
            << int(c.date.GetDay()) << "." << int(c.date.GetMonth()) << "." << c.date.GetYear();
    EXPECT_EQ(Date::DaysInYear(1582), 355);
    EXPECT_EQ(Date::DaysInYear(1600), 366);
    EXPECT_EQ(Date::DaysInYear(1700), 365);
    EXPECT_EQ(Date::DaysInYear(1500), 366);
}

TEST(TimeOfDayTest, TicksAndCarriedDays)
{
    TimeOfDay t;
    // One day and one second. The whole day goes into the extra-day count instead of being
    // dropped, so Ticks returns the full value again, but the time is not valid until that count
    // is cleared.
    t.SetFromTicks(kTicksPerDay + 600);
    EXPECT_EQ(t.GetHour(), 0);
    EXPECT_EQ(t.GetMinute(), 0);
    EXPECT_EQ(t.GetSecond(), 1);
    EXPECT_EQ(t.GetExtraDays(), 1);
    EXPECT_FALSE(t.IsValid());
    EXPECT_EQ(t.Ticks(), kTicksPerDay + 600);
    t.ClearExtraDays();
    EXPECT_TRUE(t.IsValid());

    TimeOfDay u(23, 59, 59, 599);
    // 23:59:59 is 86399 seconds; times 600 plus 599 gives 51839999, the last tick of a day.
    EXPECT_EQ(u.Ticks(), kTicksPerDay - 1);
    EXPECT_EQ(u.TotalSeconds(), 86399u);
    EXPECT_EQ(TimeOfDay(u.Ticks()), u);
    EXPECT_FALSE(TimeOfDay(24, 0, 0, 0).IsValid());
    EXPECT_FALSE(TimeOfDay(0, 0, 0, 600).IsValid());
}

TEST(TimeZoneOffsetTest, MinutesAndValidity)
{
    // A third argument of 1 means west of UTC and makes the total negative: 5 * 60 + 30 = 330
    // minutes, returned as -330.
    EXPECT_EQ(TimeZoneOffset(5, 30, 1).TotalMinutes(), -330);
    EXPECT_EQ(TimeZoneOffset(5, 30, 0).TotalTicks(), 330 * 36000);
    // Hours and minutes are limited separately: 13 and 60 still pass, 14 and 61 do not.
    EXPECT_TRUE(TimeZoneOffset(13, 60, 1).IsValid());
    EXPECT_FALSE(TimeZoneOffset(14, 0, 0).IsValid());
    EXPECT_FALSE(TimeZoneOffset(0, 61, 0).IsValid());
    // The daylight flag takes part in equality.
    EXPECT_FALSE(TimeZoneOffset(1, 0, 0, 1) == TimeZoneOffset(1, 0, 0, 0));
}

TEST(DateTimeTest, ConvertToZoneMovesTheWallClockNotTheInstant)
{
    struct Case
    {
        DateTime from;
        TimeZoneOffset to;
        DateTime expected;
    };
    const TimeZoneOffset utc;
    const Case cases[] = {
        // 00:30 at +01:00 is 23:30 UTC of the day before.
        {DateTime(TimeOfDay(0, 30, 0, 0), Date(1, 1, 2000), TimeZoneOffset(1, 0, 0)), utc,
         DateTime(TimeOfDay(23, 30, 0, 0), Date(31, 12, 1999), utc)},
        // Forward over the end of a leap February.
        {DateTime(TimeOfDay(22, 0, 0, 5), Date(28, 2, 2004), utc), TimeZoneOffset(13, 0, 0),
         DateTime(TimeOfDay(11, 0, 0, 5), Date(29, 2, 2004), TimeZoneOffset(13, 0, 0))},
        // Across the shortened October of 1582 and across the start of the era.
        {DateTime(TimeOfDay(20, 0, 0, 0), Date(21, 10, 1582), TimeZoneOffset(0, 0, 1)),
         TimeZoneOffset(5, 0, 0),
         DateTime(TimeOfDay(1, 0, 0, 0), Date(1, 11, 1582), TimeZoneOffset(5, 0, 0))},
        {DateTime(TimeOfDay(1, 0, 0, 0), Date(1, 1, 1), utc), TimeZoneOffset(5, 30, 1),
         DateTime(TimeOfDay(19, 30, 0, 0), Date(31, 12, -1), TimeZoneOffset(5, 30, 1))},
    };
    for (const auto& c : cases) {
        DateTime value = c.from;
        // In the last case 01:00 minus 5:30 is -4:30, so a day is borrowed and 19:30 of the day
        // before remains.
        value.ConvertToZone(c.to);
        EXPECT_EQ(value, c.expected) << std::string(WideToUtf8(FormatDateTimeIso8601(value)));
        EXPECT_EQ(value.ToTicks(), c.from.ToTicks());
    }
}

TEST(DateTimeTest, ConstructionFromTicksShowsTheInstantInTheZone)
{
    const TimeZoneOffset zones[] = {TimeZoneOffset(), TimeZoneOffset(9, 0, 0), TimeZoneOffset(3, 30, 1),
                                    TimeZoneOffset(0, 0, 0, 1)};
    // 400 days are 20736000000 ticks, beyond 32 bits, so the factor is widened before multiplying.
    // Instants 0 and -1 lie on either side of the start of year 1, and in the zone 3:30 west even
    // 0 falls on 31 December of year -1.
    const int64_t instants[] = {
        0,
        -1,
        kTicksPerDay - 1,
        -static_cast<int64_t>(kTicksPerDay) * 400,
        DateTime(TimeOfDay(12, 0, 0, 0), Date(15, 10, 1582), TimeZoneOffset()).ToTicks(),
        DateTime(TimeOfDay(13, 45, 30, 1), Date(15, 6, 2008), TimeZoneOffset()).ToTicks()};
    for (const auto& zone : zones) {
        for (int64_t ticks : instants) {
            DateTime value(ticks, zone);
            EXPECT_TRUE(value.IsValid()) << ticks;
            EXPECT_EQ(value.GetZone(), zone);
            EXPECT_EQ(value.ToTicks(), ticks);
        }
    }
    DateTime justBefore(-1, TimeZoneOffset());
    EXPECT_EQ(justBefore.GetDate(), Date(31, 12, -1));
    EXPECT_EQ(justBefore.GetTimeOfDay(), TimeOfDay(23, 59, 59, 599));
}

TEST(DateTimeTest, Iso8601Text)
{
    // The 300 ticks, half a second, are cut off in the text, and the daylight flag leaves the
    // printed offset at five hours.
    DateTime west(TimeOfDay(14, 7, 9, 300), Date(5, 3, 2007), TimeZoneOffset(5, 0, 1, 1));
    EXPECT_EQ(FormatDateTimeIso8601(west), u"2007-03-05T14:07:09-05:00");
    DateTime east(TimeOfDay(0, 0, 0, 0), Date(1, 1, 1999), TimeZoneOffset(5, 30, 0));
    EXPECT_EQ(FormatDateTimeIso8601(east), u"1999-01-01T00:00:00+05:30");
}

TEST(DateTimeTest, EqualityComparesInstantDateAndZone)
{
    DateTime a(TimeOfDay(1, 2, 3, 4), Date(1, 2, 2003), TimeZoneOffset(1, 0, 0));
    DateTime b = a;
    EXPECT_EQ(a, b);
    b.SetZone(TimeZoneOffset(2, 0, 0));
    EXPECT_FALSE(a == b);
    b = a;
    b.SetDate(Date(2, 2, 2003));
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a.Equals(DateTime::DateTimeFromParts(TimeOfDay::TimeOfDayFromParts(1, 2, 3, 4, 0),
                                                     Date::DateFromParts(1, 2, 2003),
                                                     TimeZoneOffset::TimeZoneOffsetFromParts(1, 0, 0, 0))));
    b.Assign(a);
    EXPECT_TRUE(b.Equals(a));
    EXPECT_TRUE(DateTime().IsValid());
    EXPECT_EQ(DateTime().GetDate(), Date(1, 1, 1));
}

} // namespace
