#include "platform/Time.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <time.h>

namespace platform {

namespace {

void FromTm(const std::tm& tm, CalendarTime& out)
{
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.dayOfWeek = tm.tm_wday;
}

// localtime_r need not notice a changed TZ by itself; tzset makes it. tzset reads the zone afresh
// (at the least a look at the zone file) on every call, so it is called again only when TZ has
// changed since the last call.
void SettleZone()
{
    static std::mutex lock;
    static bool settled = false;
    static bool hadZone = false;
    static std::string zone;
    const std::lock_guard<std::mutex> guard(lock);
    const char* now = std::getenv("TZ");
    if (settled && hadZone == (now != nullptr) && (now == nullptr || zone == now))
        return;
    ::tzset();
    settled = true;
    hadZone = now != nullptr;
    zone = now != nullptr ? now : "";
}

} // namespace

bool CurrentUnixTime(int64_t& seconds)
{
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    seconds = now.tv_sec;
    return true;
}

bool LocalCalendarTime(int64_t unixSeconds, CalendarTime& local)
{
    SettleZone();
    time_t t = static_cast<time_t>(unixSeconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr)
        return false;
    FromTm(tm, local);
    local.millisecond = 0;
    return true;
}

CalendarTime CurrentLocalTime()
{
    CalendarTime result;
    SettleZone();
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return result;
    std::tm tm{};
    if (localtime_r(&now.tv_sec, &tm) == nullptr)
        return result;
    FromTm(tm, result);
    result.millisecond = static_cast<int32_t>(now.tv_nsec / 1000000);
    return result;
}

ZoneBias CurrentZoneBias()
{
    ZoneBias bias;
    SettleZone();
    time_t now = ::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm) == nullptr)
        return bias;
    const int32_t total = static_cast<int32_t>(-tm.tm_gmtoff / 60);
    if (tm.tm_isdst > 0) {
        // After tzset `timezone` holds the zone's standard offset (seconds west).
        bias.standardBias = static_cast<int32_t>(::timezone / 60);
        bias.daylightBias = total - bias.standardBias;
        bias.daylight = true;
    } else {
        bias.standardBias = total;
        bias.daylightBias = -60;
    }
    return bias;
}

} // namespace platform
