/*
 * Checks that counts derived from a last-byte address or a stored size leave out the header, and
 * come to 0 instead of wrapping when the data ends inside it.
 */
#include "BitPacker/TableCounts.h"

#include <gtest/gtest.h>

namespace {

TEST(TableCounts, CountEntriesBehindTheirHeaders)
{
    EXPECT_EQ(CountCellAddressEntries(0), 0u);
    // Last byte 43 means 44 bytes; less the 8-byte header, 36 are left for 3 entries.
    EXPECT_EQ(CountCellAddressEntries(43), 3u);
    EXPECT_EQ(CountCellAddressEntries(6), 0u); // inside the 8-byte header
    EXPECT_EQ(CountVobuAddressEntries(15), 3u);
    EXPECT_EQ(CountVobuAddressEntries(2), 0u);
    EXPECT_EQ(CountTextDataBytes(0, 5), 0u);
    EXPECT_EQ(CountTextDataBytes(300, 2), 300u - 8u - 207u);
    EXPECT_EQ(CountTextDataBytes(210, 1), 0u);
    EXPECT_EQ(CountTextDataBytes(0xFFFFFFFFu, 0xFFFFFFFFu), 0u);
}

} // namespace
