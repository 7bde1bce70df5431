/*
 * Reads counted tables and texts from a stream that reports 0 bytes remaining, so a stored count
 * cannot be compared with the data beforehand. True counts must read whole, and counts that
 * promise too much must end in a TovinException once the bytes run out.
 */
#include "BitPacker/BitPacker.h"

#include "MemoryStream.h"
#include "TestRecords.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace testrecords;
using Bytes = std::vector<std::uint8_t>;

// A sequential stream that cannot tell how much it still holds.
class UnsizedStream : public MemoryStream
{
public:
    using MemoryStream::MemoryStream;
    // 0 means "unknown" here, not "empty": the reads below must go on in spite of it.
    std::uint64_t GetRemaining() override { return 0; }
};

// Builds an EntryTable without its three codes, which the caller appends. The count in the header
// and the entries present are separate, so that the header can promise more than follows. Entry n
// of the table, counted from 1, gets the start n.
Bytes EntryTableBytes(std::uint16_t count, std::size_t entriesPresent)
{
    Bytes bytes = {static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), 0xEE, 0xEE};
    for (std::size_t i = 0; i < entriesPresent; ++i) {
        const std::size_t start = i + 1;
        const Bytes entry = {0, 0, static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start),
                             static_cast<std::uint8_t>(i % 3)};
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    return bytes;
}

TEST(UnsizedStream, CountedTablesReadAsTheirBytesArrive)
{
    for (const std::uint16_t count : {0, 1, 64, 65, 300}) {
        Bytes bytes = EntryTableBytes(count, count);
        bytes.insert(bytes.end(), {0xC1, 0xC2, 0xC3});
        UnsizedStream stream(bytes);
        EntryTable table;
        std::uint64_t position = 0;
        table.Read(stream, position);
        ASSERT_EQ(table.mEntries.size(), count);
        // Positions count bits, hence 8 for each byte.
        EXPECT_EQ(position, 8u * bytes.size());
        EXPECT_EQ(table.mNr_of_entries.GetValue(), count);
        for (std::uint16_t i = 1; i <= count; ++i)
            ASSERT_EQ(table.mEntries[i].mStart.GetValue(), i);
        EXPECT_EQ(table.mCodes[3].GetValue(), 0xC3u);
    }
}

TEST(UnsizedStream, CountsPastTheEndFailAtTheEndOfTheData)
{
    // 65535 entries promised, 5 present: the read fails once the bytes run out.
    UnsizedStream stream(EntryTableBytes(0xFFFF, 5));
    EntryTable table;
    std::uint64_t position = 0;
    EXPECT_THROW(table.Read(stream, position), TovinException);
    // A table sized straight from the header would hold 65535 elements here; it has to grow as
    // entries arrive.
    EXPECT_LE(table.mEntries.size(), 128u);

    // A text whose length byte promises more than the stream holds.
    UnsizedStream named(Bytes{200, 'A', 'B'});
    NamedEntry entry;
    position = 0;
    EXPECT_THROW(entry.Read(named, position), TovinException);
}

TEST(UnsizedStream, TextsOfAStoredLengthReadWhole)
{
    UnsizedStream stream(Bytes{3, 'A', 'B', 'C'});
    NamedEntry entry;
    std::uint64_t position = 0;
    entry.Read(stream, position);
    EXPECT_EQ(entry.mFile_identifier.GetText(), "ABC");
    // 8 length bits and 24 text bits make 32, already a multiple of 16, so the padding adds
    // nothing.
    EXPECT_EQ(position, 32u);
}

} // namespace
