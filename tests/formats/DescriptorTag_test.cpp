// The descriptor tag: CRC vectors, and the checksum, CRC and location it keeps up to date.
#include "formats/UDF/AllocationDescriptors.h"
#include "formats/UDF/DescriptorTag.h"
#include "formats/UdfTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace UdfBitPacker;
using namespace udftest;

namespace {

unsigned ChecksumOf(const std::vector<std::uint8_t>& bytes)
{
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4)
            sum += bytes[i];
    return sum & 0xFF;
}

} // namespace

TEST(Crc16, StandardVectors)
{
    struct Case
    {
        const char* text;
        std::uint16_t crc;
    };
    for (const Case& c : {Case{"abc", 0x9DD6}, Case{"123456789", 0x31C3}, Case{"", 0}})
        EXPECT_EQ(Crc16(reinterpret_cast<const std::uint8_t*>(c.text), std::strlen(c.text)), c.crc) << c.text;
}

TEST(Crc16, EveryLengthAgainstBitwiseDivision)
{
    // Lengths around the eight-byte steps and a whole sector, bytes that set every bit.
    std::vector<std::uint8_t> bytes(2048);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 167 + (i >> 3) + 0x5A);
    for (std::size_t length = 0; length <= 2048; length += length < 40 ? 1 : 201) {
        unsigned crc = 0;
        for (std::size_t i = 0; i < length; ++i) {
            crc ^= unsigned{bytes[i]} << 8;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
        }
        EXPECT_EQ(Crc16(bytes.data(), length), crc) << length;
        // From an odd start too: the steps take no alignment.
        if (length > 0) {
            unsigned odd = 0;
            for (std::size_t i = 1; i < length; ++i) {
                odd ^= unsigned{bytes[i]} << 8;
                for (int bit = 0; bit < 8; ++bit)
                    odd = (odd & 0x8000) != 0 ? ((odd << 1) ^ 0x1021) & 0xFFFF : (odd << 1) & 0xFFFF;
            }
            EXPECT_EQ(Crc16(bytes.data() + 1, length - 1), odd) << length;
        }
    }
}

TEST(DescriptorTag, PackedDescriptorCarriesItsCrcChecksumAndLocation)
{
    AllocationExtentDescriptor aed(0);
    aed.mPreviousAllocationExtentLocation.SetValue(0x01020304);
    aed.mDescriptorTag.mLocation = 300;
    std::vector<std::uint8_t> bytes = PackBytes(aed);
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(Le16(bytes, 0), 258u);
    EXPECT_EQ(Le16(bytes, 2), 3u);
    EXPECT_EQ(Le16(bytes, 10), 8u);
    EXPECT_EQ(Le16(bytes, 8), Crc16(bytes.data() + 16, 8));
    EXPECT_EQ(Le32(bytes, 12), 300u);
    EXPECT_EQ(bytes[4], ChecksumOf(bytes));

    // The checksum ignores its own byte.
    aed.mDescriptorTag.mTagChecksum.SetValue(0x5A);
    EXPECT_EQ(PackBytes(aed), bytes);
}

TEST(DescriptorTag, CrcLengthLimitAndCrcOff)
{
    AllocationExtentDescriptor aed(1);
    aed.mLongAllocationDescriptors.resize(2);
    aed.mDescriptorTag.mMaxDescriptorCRCLength = 10;
    std::vector<std::uint8_t> limited = PackBytes(aed);
    EXPECT_EQ(Le16(limited, 10), 10u);
    EXPECT_EQ(Le16(limited, 8), Crc16(limited.data() + 16, 10));

    aed.mDescriptorTag.mDoCrc = false;
    std::vector<std::uint8_t> off = PackBytes(aed);
    EXPECT_EQ(Le16(off, 8), 0u);
    EXPECT_EQ(Le16(off, 10), 0u);
    EXPECT_EQ(off[4], ChecksumOf(off));
    EXPECT_TRUE(aed.mDescriptorTag.CheckDescriptorCrc());
}

TEST(DescriptorTag, CheckDescriptorCrcSeesChangedBytes)
{
    AllocationExtentDescriptor written(0);
    written.mShortAllocationDescriptors.resize(3);
    written.mLengthOfAllocationDescriptors.SetValue(24);
    written.mShortAllocationDescriptors[1].mExtentPosition.SetValue(77);
    std::vector<std::uint8_t> bytes = PackBytes(written);

    AllocationExtentDescriptor read(0);
    bitpacker::ConstBitPtr cursor(bytes);
    read.Unpack(cursor);
    EXPECT_TRUE(read.mDescriptorTag.CheckDescriptorCrc());

    std::vector<std::uint8_t> damaged = bytes;
    damaged[30] ^= 0x40;
    AllocationExtentDescriptor bad(0);
    bitpacker::ConstBitPtr badCursor(damaged);
    bad.Unpack(badCursor);
    EXPECT_FALSE(bad.mDescriptorTag.CheckDescriptorCrc());

    // A CRC length past the descriptor's bytes is refused without summing anything.
    read.mDescriptorTag.mDescriptorCRCLength.SetValue(100);
    EXPECT_FALSE(read.mDescriptorTag.CheckDescriptorCrc());
}

TEST(DescriptorTag, WithoutParentOnlyTheLocationChanges)
{
    DescriptorTag tag;
    tag.mTagChecksum.SetValue(9);
    tag.UpdateTag(42);
    EXPECT_EQ(tag.mTagLocation.GetValue(), 42u);
    EXPECT_EQ(tag.mTagChecksum.GetValue(), 9u);
    EXPECT_FALSE(tag.CheckDescriptorCrc());
}

TEST(DescriptorTag, CopyKeepsTheSettingsNotOnDisc)
{
    AllocationExtentDescriptor aed(0);
    aed.mDescriptorTag.mLocation = 7;
    aed.mDescriptorTag.mDoCrc = false;
    DescriptorTag copy(aed.mDescriptorTag);
    EXPECT_EQ(copy.mLocation, 7u);
    EXPECT_FALSE(copy.mDoCrc);
    EXPECT_EQ(copy.mTagIdentifier.GetValue(), 258u);
    const std::string dump = DumpText(copy);
    EXPECT_EQ(dump.find("mIsUpdating: false (invisible)"), 0u);
    EXPECT_NE(dump.find("mLocation: 7 (invisible)"), std::string::npos);
}
