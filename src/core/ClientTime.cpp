#include "core/ClientTime.h"

#include "core/Messages.h"
#include "core/TovinException.h"

#include <cstdint>

namespace Api {
namespace {

[[noreturn]] void ThrowInvalidTime()
{
    throw TovinException(Messages::VolBadParameter).SetDetail("Invalid time value");
}

} // namespace

DateTime& ConvertTimeValue(DateTime& out, const QS_TimeValue* value)
{
    if (value == nullptr)
        ThrowInvalidTime();
    const int zone = value->zone;
    const uint32_t magnitude = zone < 0 ? uint32_t(-zone) : uint32_t(zone);
    // The year field is 16 bits; the library's date keeps a signed 16-bit year, so years above
    // 32767 cannot be held and are refused like any other invalid date.
    if (value->year > 32767)
        ThrowInvalidTime();
    const DateTime converted(TimeOfDay(value->hour, value->minute, value->second, 0, 0),
                             Date(value->day, value->month, static_cast<int16_t>(value->year)),
                             TimeZoneOffset(static_cast<uint8_t>(magnitude / 2), static_cast<uint8_t>(30 * (magnitude % 2)),
                                            zone < 0 ? 1 : 0));
    if (!converted.IsValid())
        ThrowInvalidTime();
    out = converted;
    return out;
}

} // namespace Api
