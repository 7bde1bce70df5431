#include "support/MemoryStream.h"
#include "streams/Crc32.h"
#include "streams/crc_rt_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The byte-at-a-time form with a bitwise table, to hold the sliced implementation against.
std::uint32_t ReferenceCrc(std::uint32_t r, const std::vector<std::uint8_t>& bytes)
{
    for (std::uint8_t b : bytes) {
        std::uint32_t t = r >> 24 << 24;
        for (int bit = 0; bit < 8; ++bit) {
            t = (t & 0x80000000u) != 0 ? (t << 1) ^ 0x04C11DB7u : t << 1;
        }
        r = t ^ (r << 8) ^ b;
    }
    return r;
}

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(Crc32, GoldenValuesOfTheAugmentedForm)
{
    EXPECT_EQ(Crc32::TableEntry(1), 0x04C11DB7u);
    EXPECT_EQ(Crc32::TableEntry(2), 0x09823B6Eu);
    EXPECT_EQ(Crc32::Update(0xFFFFFFFFu, "abc", 3), 0xB7051F63u);
    EXPECT_EQ(Crc32::Update(0xFFFFFFFFu, nullptr, 0), 0xFFFFFFFFu);
}

TEST(Crc32, SlicedUpdateMatchesTheByteForm)
{
    const std::vector<std::uint8_t> data = Pattern(1000, 7);
    for (std::size_t offset : {0u, 1u, 3u}) {
        for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 255u, 997u - 3u}) {
            const std::vector<std::uint8_t> part(data.begin() + offset, data.begin() + offset + length);
            EXPECT_EQ(Crc32::Update(0x12345678u, part.data(), part.size()), ReferenceCrc(0x12345678u, part))
                << offset << "+" << length;
        }
    }
}

TEST(Crc32, LongRunsSplitAcrossLanesMatchTheByteForm)
{
    const std::vector<std::uint8_t> data = Pattern(70000, 9);
    for (std::size_t length : {16383u, 16384u, 16400u, 40003u, 70000u}) {
        const std::vector<std::uint8_t> part(data.begin(), data.begin() + length);
        EXPECT_EQ(Crc32::Update(0xFFFFFFFFu, part.data(), part.size()), ReferenceCrc(0xFFFFFFFFu, part))
            << length;
    }
}

TEST(crc_rt_stream, SplitWritesGiveTheSameRegister)
{
    MemoryStream inner;
    crc_rt_stream crc(&inner);
    EXPECT_EQ(crc.GetChecksum(), 0xFFFFFFFFu);
    std::uint64_t count = 0;
    EXPECT_EQ(crc.Write("ab", 2, &count), 0);
    EXPECT_EQ(crc.WriteAt(2, "c", 1, &count), 0);
    EXPECT_EQ(crc.GetChecksum(), 0xB7051F63u);
    EXPECT_EQ(inner.data, Bytes("abc"));

    crc.ResetChecksum();
    EXPECT_EQ(crc.GetChecksum(), 0xFFFFFFFFu);
}

TEST(crc_rt_stream, ZeroFillIsFoldedCopyFromIsNot)
{
    MemoryStream inner;
    crc_rt_stream crc(&inner);
    std::uint64_t count = 0;
    EXPECT_EQ(crc.WriteZeros(20000, &count), 0);
    EXPECT_EQ(count, 20000u);
    EXPECT_EQ(crc.GetChecksum(), ReferenceCrc(0xFFFFFFFFu, std::vector<std::uint8_t>(20000, 0)));

    crc.ResetChecksum();
    MemoryStream source(Pattern(5000));
    EXPECT_EQ(crc.CopyFrom(&source, 5000, &count), 0);
    EXPECT_EQ(count, 5000u);
    EXPECT_EQ(crc.GetChecksum(), 0xFFFFFFFFu);
    EXPECT_EQ(inner.data.size(), 25000u);

    // A positioned source copying into the filter writes through the filter's own Write.
    MemoryStream source2(Pattern(5000));
    EXPECT_EQ(source2.CopyTo(&crc, 5000, &count), 0);
    EXPECT_EQ(crc.GetChecksum(), ReferenceCrc(0xFFFFFFFFu, source2.data));
}

TEST(crc_rt_stream, FailedInnerWriteStillFoldsTheBytes)
{
    MemoryStream inner;
    inner.writeFailure = -9;
    crc_rt_stream crc(&inner);
    std::uint64_t count = 0;
    EXPECT_EQ(crc.Write("abc", 3, &count), -9);
    EXPECT_EQ(crc.GetStatus(), -9);
    EXPECT_EQ(crc.GetChecksum(), 0xB7051F63u);
}

} // namespace
