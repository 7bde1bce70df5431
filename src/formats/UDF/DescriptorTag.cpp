#include "formats/UDF/DescriptorTag.h"

#include "formats/UDF/RecordSupport.h"

#include <array>
#include <string>
#include <vector>

namespace UdfBitPacker {

using namespace bitpacker;

namespace {

constexpr std::uint32_t kTagBytes = 16;

// kCrcTables[k][x]: the CRC of byte x followed by k zero bytes, so that eight bytes are folded in
// with eight look-ups instead of eight dependent steps (every file entry and identifier is summed).
using CrcTables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr CrcTables MakeCrcTables()
{
    CrcTables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        tables[0][i] = static_cast<std::uint16_t>(crc);
    }
    for (unsigned k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned previous = tables[k - 1][i];
            tables[k][i] = static_cast<std::uint16_t>(tables[0][previous >> 8] ^ (previous << 8));
        }
    return tables;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

} // namespace

std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t count)
{
    const auto& t = kCrcTables;
    unsigned crc = 0;
    for (; count >= 8; count -= 8, bytes += 8)
        crc = t[7][bytes[0] ^ (crc >> 8)] ^ t[6][bytes[1] ^ (crc & 0xFF)] ^ t[5][bytes[2]] ^ t[4][bytes[3]] ^
              t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
    for (; count > 0; --count, ++bytes)
        crc = (t[0][((crc >> 8) ^ *bytes) & 0xFF] ^ (crc << 8)) & 0xFFFF;
    return static_cast<std::uint16_t>(crc);
}

DescriptorTag::DescriptorTag()
{
    SetWidth(0);
}

DescriptorTag::DescriptorTag(ConstBitPtr cursor) : DescriptorTag()
{
    Unpack(cursor);
}

DescriptorTag::DescriptorTag(const DescriptorTag& other) : BitPacker(other)
{
    SetWidth(0);
    CopyState(other);
    AssignRecord(other);
}

DescriptorTag& DescriptorTag::operator=(const DescriptorTag& other)
{
    if (this != &other) {
        CopyState(other);
        AssignRecord(other);
    }
    return *this;
}

void DescriptorTag::CopyState(const DescriptorTag& other)
{
    mIsUpdating = other.mIsUpdating;
    mDoCrc = other.mDoCrc;
    mMaxDescriptorCRCLength = other.mMaxDescriptorCRCLength;
    mLocation = other.mLocation;
}

void DescriptorTag::DeclareFields(FieldTable& t)
{
    t.Field(mTagIdentifier, "mTagIdentifier", 16);
    t.Field(mDescriptorVersion, "mDescriptorVersion", 16);
    t.Field(mTagChecksum, "mTagChecksum", 8);
    t.Reserved(m_padding3, "m_padding3", 8);
    t.Field(mTagSerialNumber, "mTagSerialNumber", 16);
    t.Field(mDescriptorCRC, "mDescriptorCRC", 16);
    t.Field(mDescriptorCRCLength, "mDescriptorCRCLength", 16);
    t.Field(mTagLocation, "mTagLocation", 32);
}

void DescriptorTag::InitTag(std::uint16_t tagIdentifier)
{
    mIsUpdating = false;
    mDoCrc = true;
    mMaxDescriptorCRCLength = 65535;
    mTagIdentifier.SetValue(tagIdentifier);
    mDescriptorVersion.SetValue(3);
    mTagSerialNumber.SetValue(0);
    mLocation = 0;
    Refresh();
}

void DescriptorTag::Refresh()
{
    UpdateTag(mLocation);
}

void DescriptorTag::UpdateTag(std::uint32_t location)
{
    if (mIsUpdating)
        return;
    UpdateGuard guard(mIsUpdating);
    mTagLocation.SetValue(location);
    AggregateBitField* descriptor = GetParent();
    if (descriptor == nullptr)
        return;
    const std::uint64_t bytes = (descriptor->BitSize() + 7) / 8;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bytes));
    mDescriptorCRC.SetValue(0);
    mDescriptorCRCLength.SetValue(0);
    if (mDoCrc) {
        BitPtr whole(buffer);
        descriptor->Pack(whole);
        std::uint64_t length = bytes > kTagBytes ? bytes - kTagBytes : 0;
        if (mMaxDescriptorCRCLength < length)
            length = mMaxDescriptorCRCLength;
        // A CRC length too wide for its 16 bits fails here, before anything is summed.
        mDescriptorCRCLength.SetValue(static_cast<unsigned>(length));
        const unsigned covered = mDescriptorCRCLength.GetValue();
        mDescriptorCRC.SetValue(Crc16(buffer.data() + kTagBytes, covered));
    }
    BitPtr head(buffer);
    BitPacker::Pack(head);
    unsigned sum = 0;
    for (std::uint32_t i = 0; i < kTagBytes && i < buffer.size(); ++i)
        if (i != 4)
            sum += buffer[i];
    mTagChecksum.SetValue(sum & 0xFF);
}

bool DescriptorTag::CheckDescriptorCrc()
{
    AggregateBitField* descriptor = GetParent();
    if (descriptor == nullptr)
        return false;
    std::vector<std::uint8_t> buffer;
    {
        UpdateGuard guard(mIsUpdating);
        buffer = PackWhole(*descriptor);
    }
    const std::uint64_t length = mDescriptorCRCLength.GetValue();
    if (buffer.size() < kTagBytes || length > buffer.size() - kTagBytes)
        return false;
    return mDescriptorCRC.GetValue() == Crc16(buffer.data() + kTagBytes, static_cast<std::size_t>(length));
}

void DescriptorTag::Pack(BitPtr& cursor)
{
    Refresh();
    BitPacker::Pack(cursor);
}

void DescriptorTag::Validate(rt_stream&)
{
    Refresh();
}

void DescriptorTag::Dump(rt_stream& stream, std::uint32_t level)
{
    PrintIndentedText(stream, level, InvisibleLine("mIsUpdating", mIsUpdating ? "true" : "false"));
    PrintIndentedText(stream, level, InvisibleLine("mDoCrc", mDoCrc ? "true" : "false"));
    PrintIndentedText(stream, level,
                      InvisibleLine("mMaxDescriptorCRCLength", std::to_string(mMaxDescriptorCRCLength)));
    BitPacker::Dump(stream, level);
    PrintIndentedText(stream, level, InvisibleLine("mLocation", std::to_string(mLocation)));
}

} // namespace UdfBitPacker
