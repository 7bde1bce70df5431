#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "filesystem/DateConversions.h"

namespace {

// Runs a test body under a given TZ and restores the previous one.
class ZoneScope
{
public:
    explicit ZoneScope(const char* zone)
    {
        const char* old = std::getenv("TZ");
        hadZone = old != nullptr;
        if (hadZone)
            previous = old;
        setenv("TZ", zone, 1);
    }
    ~ZoneScope()
    {
        if (hadZone)
            setenv("TZ", previous.c_str(), 1);
        else
            unsetenv("TZ");
    }

private:
    bool hadZone = false;
    std::string previous;
};

// 1970-01-01 00:00 UTC as a file time.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

TEST(ZoneBiasTest, BiasesBecomeOffsets)
{
    struct Case
    {
        int32_t standard, daylightBias;
        bool daylight;
        TimeZoneOffset expected;
    };
    const Case cases[] = {
        {300, -60, true, TimeZoneOffset(4, 0, 1, 1)},  // US Eastern in summer
        {300, -60, false, TimeZoneOffset(5, 0, 1, 0)}, // and in winter
        {-60, -60, true, TimeZoneOffset(2, 0, 0, 1)},  // Central Europe in summer
        {-330, 0, false, TimeZoneOffset(5, 30, 0, 0)}, // India
        {210, 0, false, TimeZoneOffset(3, 30, 1, 0)},  // Newfoundland
        {0, -60, false, TimeZoneOffset(0, 0, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeZoneOffsetFromBias(c.standard, c.daylightBias, c.daylight), c.expected) << c.standard;
}

TEST(ZoneBiasTest, TheHostZoneIsRead)
{
    struct Case
    {
        const char* tz;
        TimeZoneOffset expected;
    };
    const Case cases[] = {
        {"UTC0", TimeZoneOffset(0, 0, 0, 0)},
        {"IST-5:30", TimeZoneOffset(5, 30, 0, 0)},
        {"EST5", TimeZoneOffset(5, 0, 1, 0)},
        // Daylight time all year round: the daylight rule starts on day 0 and never ends. The C
        // library reckons the rule's days in the UTC year, so a zone off UTC would read standard
        // time for the hours the two years disagree each New Year; on UTC both years meet.
        {"XST0XDT-1,J1/0,J365/25", TimeZoneOffset(1, 0, 0, 1)},
    };
    for (const auto& c : cases) {
        ZoneScope zone(c.tz);
        EXPECT_EQ(GetLocalTimeZoneOffset(), c.expected) << c.tz;
        EXPECT_EQ(GetLocalDateTime().GetZone(), c.expected) << c.tz;
        EXPECT_TRUE(GetLocalDateTime().IsValid()) << c.tz;
    }
}

TEST(FileTimeTest, CalendarConversionMatchesTheEpochs)
{
    SystemTime epoch;
    FileTimeToSystemTime(kUnixEpochFileTime, epoch);
    EXPECT_EQ(epoch.year, 1970);
    EXPECT_EQ(epoch.month, 1);
    EXPECT_EQ(epoch.day, 1);
    EXPECT_EQ(epoch.dayOfWeek, 4);
    EXPECT_EQ(SystemTimeToFileTime(epoch), kUnixEpochFileTime);

    SystemTime start;
    FileTimeToSystemTime(0, start);
    EXPECT_EQ(start.year, 1601);
    EXPECT_EQ(start.dayOfWeek, 1);
    SystemTime before{};
    before.year = 1500;
    before.month = 1;
    before.day = 1;
    EXPECT_EQ(SystemTimeToFileTime(before), 0u);
    SystemTime far;
    FileTimeToSystemTime(~0ull, far); // beyond year 32767: the overflow date, no crash
    EXPECT_EQ(far.year, 1);
}

TEST(FileTimeTest, CenturyYearsKeepTheirDates)
{
    // Host file times in and next to century years, against the standard library's calendar.
    using namespace std::chrono;
    const year_month_day cases[] = {
        year{1700} / March / 1, year{1900} / January / 1, year{1900} / March / 1,
        year{2100} / February / 28, year{2100} / March / 1, year{2101} / January / 1, year{2400} / March / 1};
    for (const auto& ymd : cases) {
        const int64_t unixDays = sys_days{ymd}.time_since_epoch().count();
        const uint64_t fileTime = static_cast<uint64_t>(
            static_cast<int64_t>(kUnixEpochFileTime) + unixDays * 86400 * 10000000);
        SCOPED_TRACE(fileTime);
        SystemTime time;
        FileTimeToSystemTime(fileTime, time);
        EXPECT_EQ(time.year, static_cast<int>(ymd.year()));
        EXPECT_EQ(time.month, static_cast<unsigned>(ymd.month()));
        EXPECT_EQ(time.day, static_cast<unsigned>(ymd.day()));
        EXPECT_EQ(time.dayOfWeek, weekday{sys_days{ymd}}.c_encoding());
        EXPECT_EQ(SystemTimeToFileTime(time), fileTime);
    }
}

TEST(FileTimeTest, MillisecondsAndFractions)
{
    ZoneScope zone("UTC0");
    // 2008-06-15 13:45:30.999 UTC.
    const uint64_t fileTime = kUnixEpochFileTime + (1213537530ull * 1000 + 999) * 10000;
    DateTime value = FileTimeToDateTime(fileTime);
    EXPECT_EQ(value.GetDate(), Date(15, 6, 2008));
    EXPECT_EQ(value.GetTimeOfDay(), TimeOfDay(13, 45, 30, 599));
    SystemTime back;
    DateTimeToSystemTime(value, back);
    EXPECT_EQ(back.milliseconds, 998);
    EXPECT_EQ(back.dayOfWeek, 0);
}

TEST(FileTimeTest, LocalConversionsUseTheCurrentOffsetBothWays)
{
    const char* zones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3", "IST-5:30",
                           "NZST-12"};
    const uint64_t instants[] = {kUnixEpochFileTime, kUnixEpochFileTime + 1213537530ull * 10000000,
                                 864000000000ull * 3650};
    for (const char* tz : zones) {
        ZoneScope zone(tz);
        const TimeZoneOffset offset = GetLocalTimeZoneOffset();
        for (uint64_t instant : instants) {
            DateTime local = FileTimeToDateTime(instant);
            EXPECT_EQ(local.GetZone(), offset) << tz;
            EXPECT_EQ(DateTimeToFileTime(local), instant) << tz;
            // The local value names the same instant.
            EXPECT_EQ(local.ToTicks(), DateTime(TimeOfDay(), Date(1, 1, 1601), TimeZoneOffset()).ToTicks() +
                                           static_cast<int64_t>(instant / 10000000 * 600))
                << tz;
        }
    }
}

} // namespace
