/*
 * Holds the both-endian number records and the seven-byte recording date, and fits a time into the
 * years such a date can express. Set writes one value to both halves of a number, while Validate
 * compares halves that may have been read separately. RecordDateBytes goes through WithinYears
 * first so that its year fits one byte.
 */
#include "formats/ISO9660/BothEndianAndDates.h"

namespace IsoBitPacker {

using namespace bitpacker;

DateTime WithinYears(const DateTime& time, std::int16_t first, std::int16_t last)
{
    // The year compared is the one in the time's own zone. For 1900 to 2155, a time in 2200
    // becomes the last tick of 31 December 2155.
    if (time.GetDate().GetYear() > last)
        return DateTime(TimeOfDay(23, 59, 59, kTicksPerSecond - 1), Date(31, 12, last), time.GetZone());
    if (time.GetDate().GetYear() < first)
        return DateTime(TimeOfDay(0, 0, 0, 0), Date(1, 1, first), time.GetZone());
    return time;
}

std::array<std::uint8_t, 6> RecordDateBytes(const DateTime& time)
{
    const DateTime kept = WithinYears(time, 1900, 1900 + 255);
    const Date& date = kept.GetDate();
    const TimeOfDay& clock = kept.GetTimeOfDay();
    // The limit above keeps the difference within 0 to 255: 2024 gives 124, whereas an unlimited
    // 2156 would wrap to 0 and read as 1900. Fractions of a second are dropped.
    return {static_cast<std::uint8_t>(date.GetYear() - 1900),
            date.GetMonth(),
            date.GetDay(),
            clock.GetHour(),
            clock.GetMinute(),
            clock.GetSecond()};
}

void bothways16::Set(std::uint32_t value)
{
    mlittleEnd.SetValue(value);
    mbigEnd.SetValue(value);
}

// The member types give the byte order and the width here gives the size: 0x1234 is stored as 34
// 12 12 34.
void bothways16::DeclareFields(FieldTable& t)
{
    t.Field(mlittleEnd, "mlittleEnd", 16);
    t.Field(mbigEnd, "mbigEnd", 16);
}

void bothways16::Validate(rt_stream& stream)
{
    ReportValidationFailure(stream, mbigEnd.GetValue() == mlittleEnd.GetValue(), "mbigEnd");
}

void bothways32::Set(std::uint32_t value)
{
    mlittleEnd.SetValue(value);
    mbigEnd.SetValue(value);
}

void bothways32::DeclareFields(FieldTable& t)
{
    t.Field(mlittleEnd, "mlittleEnd", 32);
    t.Field(mbigEnd, "mbigEnd", 32);
}

void bothways32::Validate(rt_stream& stream)
{
    ReportValidationFailure(stream, mbigEnd.GetValue() == mlittleEnd.GetValue(), "mbigEnd");
}

void ISODate::DeclareFields(FieldTable& t)
{
    t.Field(mYearsSince1900, "mYearsSince1900", 8);
    t.Field(mMonth, "mMonth", 8);
    t.Field(mDay, "mDay", 8);
    t.Field(mHour, "mHour", 8);
    t.Field(mMinute, "mMinute", 8);
    t.Field(mSecond, "mSecond", 8);
    t.Field(mGMTOffset, "mGMTOffset", 8);
}

void ISODate::Validate(rt_stream& stream)
{
    const unsigned month = mMonth.GetValue();
    const unsigned day = mDay.GetValue();
    // Signed, in quarter hours: -16 means four hours behind Greenwich.
    const int offset = mGMTOffset.GetValue();
    ReportValidationFailure(stream, month >= 1 && month <= 12, "mMonth");
    ReportValidationFailure(stream, day >= 1 && day <= 31, "mDay");
    ReportValidationFailure(stream, mHour.GetValue() <= 23, "mHour");
    ReportValidationFailure(stream, mMinute.GetValue() <= 59, "mMinute");
    ReportValidationFailure(stream, mSecond.GetValue() <= 59, "mSecond");
    ReportValidationFailure(stream, offset >= kMinGmtOffset && offset <= kMaxGmtOffset, "mGMTOffset");
}

} // namespace IsoBitPacker
