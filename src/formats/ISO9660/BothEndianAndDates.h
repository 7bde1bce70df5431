// The numbers ISO 9660 records in both byte orders and the recording date of directory records
// (ECMA-119 7.2.3, 7.3.3, 9.1.5). The two halves of a both-endian number are separate fields: they
// are kept, packed and read exactly as found, and only Validate compares them, so a damaged volume
// can be shown as it is.
#pragma once

#include "BitPacker/BitPacker.h"
#include "core/DateTime.h"

#include <array>
#include <cstdint>

namespace IsoBitPacker {

// ECMA-119 7.2.3: a 16-bit number, least significant byte first, then most significant byte first.
class bothways16 : public bitpacker::BitPacker
{
    BITPACKER_RECORD(bothways16)
    BITPACKER_FIXED_LAYOUT(bothways16)
    bitpacker::UInt32LE mlittleEnd;
    bitpacker::UInt32BE mbigEnd;

    // The same value into both halves.
    void Set(std::uint32_t value);
    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

// ECMA-119 7.3.3: the same for a 32-bit number.
class bothways32 : public bitpacker::BitPacker
{
    BITPACKER_RECORD(bothways32)
    BITPACKER_FIXED_LAYOUT(bothways32)
    bitpacker::UInt32LE mlittleEnd;
    bitpacker::UInt32BE mbigEnd;

    void Set(std::uint32_t value);
    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

// ECMA-119 9.1.5 recording date and time: seven bytes, the last a signed offset from Greenwich in
// 15-minute steps. Neither the year nor the day against its month's length is checked.
class ISODate : public bitpacker::BitPacker
{
    BITPACKER_RECORD(ISODate)
    BITPACKER_FIXED_LAYOUT(ISODate)
    bitpacker::UInt32BE mYearsSince1900;
    bitpacker::UInt32BE mMonth;
    bitpacker::UInt32BE mDay;
    bitpacker::UInt32BE mHour;
    bitpacker::UInt32BE mMinute;
    bitpacker::UInt32BE mSecond;
    bitpacker::Int32BE mGMTOffset;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

// A time as a record of years `first` to `last` holds it: one outside them is the nearest moment
// the record can hold, in the time's own zone, never its month and day under another year.
DateTime WithinYears(const DateTime& time, std::int16_t first, std::int16_t last);
// The first six bytes of the recording date (years since 1900, so 1900 to 2155, month, day, hour,
// minute, second) of a time; the offset from Greenwich is the writer's.
std::array<std::uint8_t, 6> RecordDateBytes(const DateTime& time);

// ECMA-119 7.1: offsets from Greenwich lie between -12 and +13 hours.
constexpr int kMinGmtOffset = -48;
constexpr int kMaxGmtOffset = 52;

} // namespace IsoBitPacker
