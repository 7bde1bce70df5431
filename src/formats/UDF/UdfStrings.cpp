#include "formats/UDF/UdfStrings.h"

#include "formats/UDF/RecordSupport.h"

#include <string>

namespace UdfBitPacker {

using namespace bitpacker;

void OstaCs0Charspec::DeclareFields(FieldTable& t)
{
    t.Field(mCharacterSetType, "mCharacterSetType", 8);
    t.Text(mCharacterSetInfo, "mCharacterSetInfo", {.maximum = 63, .fixed = true});
}

void OstaCs0Charspec::SetDefaults()
{
    mCharacterSetType.SetValue(0);
    mCharacterSetInfo = "OSTA Compressed Unicode";
}

OstaString::OstaString()
{
    SetWidth(0);
}

OstaString::OstaString(const OstaString& other) : SelectiveRecord(other)
{
    length = other.length;
    SetWidth(0);
    AssignAll(other);
}

OstaString& OstaString::operator=(const OstaString& other)
{
    if (this != &other) {
        length = other.length;
        AssignAll(other);
    }
    return *this;
}

void OstaString::SetLength(std::uint32_t newLength)
{
    length = newLength;
    SetWidth(0);
}

void OstaString::DeclareFields(FieldTable& t)
{
    if (length == 0 && !AllMembers())
        return;
    t.Field(mCompressionId, "mCompressionId", 8);
    if (Taking())
        t.Text(mString, "mString", {}, CountBy([this] { return length - 1; }));
    else
        t.Text(mString, "mString", {});
}

void OstaString::Dump(rt_stream& stream, std::uint32_t level)
{
    SelectiveRecord::Dump(stream, level);
    PrintIndentedText(stream, level, InvisibleLine("length", std::to_string(length)));
}

DString::DString()
{
    SetLength(2);
    SetDefaults();
}

DString::DString(const DString& other) : BitPacker(other)
{
    SetLength(other.length);
    AssignRecord(other);
}

DString& DString::operator=(const DString& other)
{
    if (this != &other) {
        length = other.length;
        AssignRecord(other);
    }
    return *this;
}

void DString::SetLength(std::uint32_t newLength)
{
    length = newLength;
    SetWidth(0);
}

void DString::DeclareFields(FieldTable& t)
{
    t.Field(mCompressionId, "mCompressionId", 8);
    if (length >= 3)
        t.Text(mString, "mString", {.maximum = length - 2u, .fixed = true});
    else
        // No room for characters between the compression identifier and the used length.
        t.Text(mString, "mString", {}, CountBy([] { return 0u; }));
    t.Field(mCharCount, "mCharCount", 8);
}

void DString::NormalizeCompressionId()
{
    if (mCharCount.GetValue() <= 1)
        mCompressionId.SetValue(0);
}

void DString::SetDefaults()
{
    mCompressionId.SetValue(8);
    NormalizeCompressionId();
}

void DString::Validate(rt_stream&)
{
    NormalizeCompressionId();
}

void DString::Pack(BitPtr& cursor)
{
    NormalizeCompressionId();
    BitPacker::Pack(cursor);
}

void DString::Dump(rt_stream& stream, std::uint32_t level)
{
    BitPacker::Dump(stream, level);
    PrintIndentedText(stream, level, InvisibleLine("length", std::to_string(length)));
}

void TimeStamp::DeclareFields(FieldTable& t)
{
    t.Field(mTypeAndTimezone, "mTypeAndTimezone", 16);
    t.Field(mYear, "mYear", 16);
    t.Field(mMonth, "mMonth", 8);
    t.Field(mDay, "mDay", 8);
    t.Field(mHour, "mHour", 8);
    t.Field(mMinute, "mMinute", 8);
    t.Field(mSecond, "mSecond", 8);
    t.Field(mCentiseconds, "mCentiseconds", 8);
    t.Field(mHundredsofMicroseconds, "mHundredsofMicroseconds", 8);
    t.Field(mMicroseconds, "mMicroseconds", 8);
}

void TimeStamp::SetDefaults()
{
    mTypeAndTimezone.SetValue(2047);
}

void TimeStamp::Validate(rt_stream& stream)
{
    auto within = [](const UInt32LE& field, unsigned low, unsigned high) {
        const unsigned value = field.GetValue();
        return value >= low && value <= high;
    };
    ReportValidationFailure(stream, within(mYear, 1, 9999), "mYear");
    ReportValidationFailure(stream, within(mMonth, 1, 12), "mMonth");
    ReportValidationFailure(stream, within(mDay, 1, 31), "mDay");
    ReportValidationFailure(stream, within(mHour, 0, 23), "mHour");
    ReportValidationFailure(stream, within(mMinute, 0, 59), "mMinute");
    ReportValidationFailure(stream, within(mSecond, 0, 59), "mSecond");
    ReportValidationFailure(stream, within(mCentiseconds, 0, 99), "mCentiseconds");
    ReportValidationFailure(stream, within(mHundredsofMicroseconds, 0, 99), "mHundredsofMicroseconds");
    ReportValidationFailure(stream, within(mMicroseconds, 0, 99), "mMicroseconds");
}

} // namespace UdfBitPacker
