// Charspec records, OSTA compressed strings, dstrings and timestamps: the small records
// that the UDF descriptors embed. They keep the bytes they are given; converting host text and
// calendar dates is the file system's work.
#pragma once

#include "formats/UDF/SelectiveRecord.h"

#include <cstdint>
#include <span>

namespace UdfBitPacker {

// ECMA-167 1/7.2.1 charspec, as UDF 2.1.2 fixes it to OSTA CS0.
class OstaCs0Charspec : public bitpacker::BitPacker
{
    BITPACKER_RECORD(OstaCs0Charspec)
    BITPACKER_FIXED_LAYOUT(OstaCs0Charspec)
    bitpacker::UInt32LE mCharacterSetType;
    bitpacker::str mCharacterSetInfo;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

// OSTA compressed unicode identifier (UDF 2.1.1) of a length the owning record sets; a length of 0
// means the identifier is absent.
class OstaString : public SelectiveRecord
{
public:
    OstaString();
    OstaString(const OstaString& other);
    OstaString& operator=(const OstaString& other);

    bitpacker::UInt32LE mCompressionId;
    bitpacker::str mString;

    void SetLength(std::uint32_t newLength);
    std::uint32_t GetLength() const { return length; }

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Dump(rt_stream& stream, std::uint32_t level) override;

private:
    std::uint32_t length = 1;
};

// ECMA-167 1/7.2.12 dstring: compression identifier, characters, used length in the last byte.
class DString : public bitpacker::BitPacker
{
public:
    DString();
    DString(const DString& other);
    DString& operator=(const DString& other);

    bitpacker::UInt32LE mCompressionId;
    bitpacker::str mString;
    bitpacker::UInt32LE mCharCount;

    void SetLength(std::uint32_t newLength);
    std::uint32_t GetLength() const { return length; }
    // A dstring without characters carries no compression identifier.
    void NormalizeCompressionId();

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
    void Pack(bitpacker::BitPtr& cursor) override;
    void Dump(rt_stream& stream, std::uint32_t level) override;

private:
    std::uint32_t length = 2;
};

// ECMA-167 1/7.3 timestamp; type and time zone stay one signed word.
class TimeStamp : public bitpacker::BitPacker
{
    BITPACKER_RECORD(TimeStamp)
    BITPACKER_FIXED_LAYOUT(TimeStamp)
    bitpacker::Int32LE mTypeAndTimezone;
    bitpacker::UInt32LE mYear;
    bitpacker::UInt32LE mMonth;
    bitpacker::UInt32LE mDay;
    bitpacker::UInt32LE mHour;
    bitpacker::UInt32LE mMinute;
    bitpacker::UInt32LE mSecond;
    bitpacker::UInt32LE mCentiseconds;
    bitpacker::UInt32LE mHundredsofMicroseconds;
    bitpacker::UInt32LE mMicroseconds;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
};

} // namespace UdfBitPacker
