// The ISO 9660 records on their own: what they pack to, what they take from bytes, what Validate
// reports and how the dump lays them out.
#include "formats/ISO9660/IsoBitPacker.h"
#include "formats/UdfTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace IsoBitPacker;
using namespace udftest;

namespace {

std::vector<std::uint8_t> Zeros(std::size_t n)
{
    return std::vector<std::uint8_t>(n, 0);
}

// The names of the failure lines, in order.
std::vector<std::string> FailedNames(bitpacker::BitPacker& record)
{
    // Validation text is a run of lines, each made of the head, a member's name and the tail.
    // Cutting the names out lets a test compare the failures as a list, including their order and
    // repeats.
    const std::string text = ValidationText(record);
    std::vector<std::string> names;
    const std::string head = "BitPacker: ";
    const std::string tail = " validation failed\n";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find(tail, at);
        // Text that does not fit the pattern fails the test and ends the loop; without the break,
        // a missing tail would leave no valid end to cut at.
        if (text.compare(at, head.size(), head) != 0 || end == std::string::npos) {
            ADD_FAILURE() << "not a validation line: " << text.substr(at);
            break;
        }
        names.push_back(text.substr(at + head.size(), end - at - head.size()));
        at = end + tail.size();
    }
    return names;
}

using Names = std::vector<std::string>;

// The cursor covers exactly the given bytes, so a record that claims more than it was handed runs
// into the cursor's end.
void UnpackBytes(bitpacker::BitField& record, std::span<const std::uint8_t> bytes)
{
    bitpacker::ConstBitPtr cursor(bytes);
    record.Unpack(cursor);
}

} // namespace

TEST(IsoBothEndian, PackSetValuesInBothByteOrders)
{
    bothways16 fresh16;
    EXPECT_EQ(PackBytes(fresh16), Bytes({0, 0, 0, 0}));
    bothways16 n16;
    n16.Set(2048);
    // 2048 is 0x0800: the low byte first gives 00 08, the high byte first gives 08 00.
    EXPECT_EQ(PackBytes(n16), Bytes({0x00, 0x08, 0x08, 0x00}));
    bothways32 n32;
    n32.Set(2048);
    EXPECT_EQ(PackBytes(n32), Bytes({0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00}));
    // Four different bytes show any swap that 2048, with its single set byte, could hide.
    n32.Set(0x12345678);
    EXPECT_EQ(PackBytes(n32), Bytes({0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78}));
    EXPECT_TRUE(ValidationText(n32).empty());
    // 65536 is the first value that does not fit 16 bits.
    EXPECT_ANY_THROW(n16.Set(65536));
}

TEST(IsoBothEndian, HalvesThatDisagreeAreKeptAndReported)
{
    // The first half reads as 1 in little endian, the second as 2 in big endian. Unpacking must
    // not settle the difference, or packing would no longer return the bytes that were read.
    const auto bytes = Bytes({0x01, 0x00, 0x00, 0x02});
    bothways16 n;
    UnpackBytes(n, bytes);
    EXPECT_EQ(n.mlittleEnd.GetValue(), 1u);
    EXPECT_EQ(n.mbigEnd.GetValue(), 2u);
    EXPECT_EQ(PackBytes(n), bytes);
    // The difference is charged to the big-endian half alone, so one mismatch gives one name.
    EXPECT_EQ(FailedNames(n), Names{"mbigEnd"});

    const auto bytes32 = Bytes({0x10, 0, 0, 0, 0, 0, 0, 0x11});
    bothways32 m;
    UnpackBytes(m, bytes32);
    EXPECT_EQ(m.mlittleEnd.GetValue(), 16u);
    EXPECT_EQ(m.mbigEnd.GetValue(), 17u);
    EXPECT_EQ(FailedNames(m), Names{"mbigEnd"});
}

TEST(IsoDate, ValidationOfRecordingDates)
{
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        Names failed;
        int offset;
    };
    // The last byte is a signed offset: 0xD0 is 208 - 256 = -48, the lowest accepted value, and
    // 0xCF is -49, just below it; 52 is the highest. The day is checked against 31 whatever the
    // month, so 31 February passes, and the year byte may hold any value.
    const Case cases[] = {
        {Bytes({0, 0, 0, 0, 0, 0, 0}), {"mMonth", "mDay"}, 0},
        {Bytes({107, 12, 31, 23, 59, 59, 0}), {}, 0},
        {Bytes({255, 1, 1, 0, 0, 0, 0}), {}, 0},
        {Bytes({107, 13, 32, 24, 60, 60, 0}), {"mMonth", "mDay", "mHour", "mMinute", "mSecond"}, 0},
        {Bytes({107, 2, 31, 0, 0, 0, 0xD0}), {}, -48},
        {Bytes({107, 2, 28, 0, 0, 0, 0xCF}), {"mGMTOffset"}, -49},
        {Bytes({107, 2, 28, 0, 0, 0, 52}), {}, 52},
        {Bytes({107, 2, 28, 0, 0, 0, 53}), {"mGMTOffset"}, 53},
        {Bytes({107, 2, 28, 0, 0, 0, 0x80}), {"mGMTOffset"}, -128},
    };
    for (const Case& c : cases) {
        ISODate date;
        UnpackBytes(date, c.bytes);
        EXPECT_EQ(date.mGMTOffset.GetValue(), c.offset) << int(c.bytes[6]);
        EXPECT_EQ(FailedNames(date), c.failed) << int(c.bytes[1]);
        // Validation reports without correcting: even a date that fails packs back to the bytes it
        // came from.
        EXPECT_EQ(PackBytes(date), c.bytes);
    }
}

TEST(IsoDate, SetValuesPackAndWideValuesFail)
{
    ISODate date;
    date.mYearsSince1900.SetValue(126);
    date.mMonth.SetValue(12);
    date.mDay.SetValue(28);
    date.mHour.SetValue(19);
    date.mMinute.SetValue(53);
    date.mSecond.SetValue(8);
    date.mGMTOffset.SetValue(-20);
    // The offset of -20 is stored as 256 - 20 = 236, which is 0xEC.
    EXPECT_EQ(PackBytes(date), Bytes({126, 12, 28, 19, 53, 8, 0xEC}));
    EXPECT_TRUE(ValidationText(date).empty());
    EXPECT_ANY_THROW(date.mYearsSince1900.SetValue(256)); // a year after 2155
    // -129 is one below what a signed byte holds.
    EXPECT_ANY_THROW(date.mGMTOffset.SetValue(-129));
    EXPECT_EQ(PackBytes(date)[0], 126); // the refused values left the fields alone
}

TEST(IsoVolumeDate, NewDateIsNulDigits)
{
    PrimaryVolumeDescriptor::VolumeDate date;
    // Sixteen digit bytes and one offset byte make 17. The digits start as NUL bytes, not as the
    // character '0'.
    EXPECT_EQ(PackBytes(date), Zeros(17));
    // Month and day fail because they may not be zero, while zero is a valid hour, minute and
    // second.
    EXPECT_EQ(FailedNames(date), (Names{"mMonth", "mDay"}));
}

TEST(IsoVolumeDate, ValidationOfDigitDates)
{
    struct Case
    {
        const char* digits;
        int offset;
        Names failed;
    };
    // The digits split as four for the year, then two each for month, day, hour, minute, second
    // and hundredths. "2024123224606099" is therefore day 32, hour 24, minute 60 and second 60,
    // each one past its limit, while the hundredths of 99 pass.
    const Case cases[] = {
        {"2007123123595999", 0, {}},
        {"0000010100000000", 0, {}},          // the year is not checked
        {"2024023100000000", 0, {}},          // nor the day against the month
        {"2024130000000000", 0, {"mMonth", "mDay"}},
        {"2024123224606099", 0, {"mDay", "mHour", "mMinute", "mSecond"}},
        {"2024010100000000", -48, {}},
        {"2024010100000000", 52, {}},
        {"2024010100000000", -49, {"mGMTOffset"}},
        {"2024010100000000", 53, {"mGMTOffset"}},
    };
    for (const Case& c : cases) {
        // Exactly 16 characters are copied, which leaves out the literal's terminating NUL; the
        // offset byte has to follow the digits directly.
        std::vector<std::uint8_t> bytes(c.digits, c.digits + 16);
        // The cast keeps the low eight bits, so -48 becomes 0xD0 and has to read back as -48.
        bytes.push_back(static_cast<std::uint8_t>(c.offset));
        PrimaryVolumeDescriptor::VolumeDate date;
        UnpackBytes(date, bytes);
        EXPECT_EQ(date.mGMTOffset.GetValue(), c.offset) << c.digits;
        EXPECT_EQ(FailedNames(date), c.failed) << c.digits << " " << c.offset;
        EXPECT_EQ(PackBytes(date), bytes) << c.digits;
    }
}

TEST(IsoVolumeDate, SetDigitsAssignAndRefuseTooManyDigits)
{
    PrimaryVolumeDescriptor::VolumeDate date;
    date.mYear.SetValue(2026);
    date.mMonth.SetValue(12);
    date.mDay.SetValue(28);
    date.mHour.SetValue(7);
    date.mMinute.SetValue(5);
    date.mSecond.SetValue(0);
    date.mHundredths.SetValue(9);
    date.mGMTOffset.SetValue(4);
    // Small values are filled with leading zeros to the field's width: hour 7 becomes "07" and
    // hundredths 9 become "09".
    const std::string digits = "2026122807050009";
    std::vector<std::uint8_t> expected(digits.begin(), digits.end());
    expected.push_back(4);
    EXPECT_EQ(PackBytes(date), expected);
    // Each refused value needs one digit more than its field has: five for the year, three for the
    // hundredths. The comparison after them shows that no digit was changed before the failure.
    EXPECT_ANY_THROW(date.mYear.SetValue(10000));
    EXPECT_ANY_THROW(date.mHundredths.SetValue(100));
    EXPECT_EQ(PackBytes(date), expected);

    PrimaryVolumeDescriptor::VolumeDate copy;
    copy = date;
    EXPECT_EQ(PackBytes(copy), expected);
    // Self-assignment must leave the digits standing; an assignment that cleared its target before
    // copying would lose them here.
    copy = copy;
    EXPECT_EQ(PackBytes(copy), expected);
    EXPECT_EQ(copy.mYear.GetValue(), 2026u);
}

TEST(IsoVolumeDate, DumpShowsDigitsOneLevelDeeper)
{
    PrimaryVolumeDescriptor::VolumeDate date;
    date.mYear.SetValue(1999);
    const std::string dump = DumpText(date);
    // A dump line gives the position as bits/bytes, the width as bits/bytes, then the name and
    // value. The year starts at bit 0 and takes 32 bits, and its own members follow, indented by
    // four spaces.
    EXPECT_EQ(dump.find("0/0 32/4 mYear: \n    "), 0u) << dump;
    EXPECT_NE(dump.find("mchars: 1999\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("    len: 4 (invisible)\n"), std::string::npos) << dump;
    // Fourteen digits precede the hundredths, so they start at byte 14, which is bit 112.
    EXPECT_NE(dump.find("112/14 16/2 mHundredths: \n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("128/16 8/1 mGMTOffset: 0\n"), std::string::npos) << dump;
}

TEST(IsoDirectoryRecord, NewRecordPacksTo34Bytes)
{
    DirectoryRecord record;
    EXPECT_EQ(record.mFILength.GetValue(), 0u);
    EXPECT_EQ(record.mLength.GetValue(), 34u);
    // With no identifier the record is 33 fixed bytes and one alignment byte, since 33 is odd.
    // Byte 0 holds that length, 34 or 0x22. Bytes 28 to 31 are the volume sequence number 1 in
    // both byte orders, 01 00 00 01, hence the ones at 28 and 31.
    std::vector<std::uint8_t> expected = Zeros(34);
    expected[0] = 0x22;
    expected[28] = 1;
    expected[31] = 1;
    EXPECT_EQ(PackBytes(record), expected);
}

TEST(IsoDirectoryRecord, LengthFollowsIdentifierAndSystemUse)
{
    struct Case
    {
        std::size_t identifier;
        std::size_t systemUse;
        unsigned length;
    };
    // The alignment byte belongs to the identifier, not to the whole record. An identifier of 12
    // gives 45, rounded to 46, and 3 bytes of system use then make 49, which stays odd. The last
    // two cases reach the end of what the length byte can hold: 33 + 221 = 254, and 33 + 220 + 1 +
    // 1 = 255.
    const Case cases[] = {
        {1, 0, 34}, {2, 0, 36}, {11, 0, 44}, {12, 0, 46}, {1, 6, 40}, {12, 3, 49}, {221, 0, 254}, {220, 1, 255},
    };
    for (const Case& c : cases) {
        DirectoryRecord record;
        record.mFileIdentifier = std::string(c.identifier, 'A');
        record.mSystemUse = std::string(c.systemUse, 'S');
        EXPECT_EQ(record.mFILength.GetValue(), c.identifier);
        const auto bytes = PackBytes(record);
        ASSERT_EQ(bytes.size(), c.length) << c.identifier;
        EXPECT_EQ(bytes[0], c.length);
        EXPECT_EQ(bytes[32], c.identifier);
        EXPECT_EQ(record.SystemUseOffset(), c.length - c.systemUse);
        // An even identifier length makes the sum odd, and the filler byte must be zero.
        if ((33 + c.identifier) % 2 == 1) {
            EXPECT_EQ(bytes[33 + c.identifier], 0) << "alignment byte";
        }
        EXPECT_EQ(std::string(bytes.end() - static_cast<std::ptrdiff_t>(c.systemUse), bytes.end()),
                  std::string(c.systemUse, 'S'));
    }
    DirectoryRecord self;
    // This identifier is a single zero byte. It has to count as one character, not as an empty
    // string, so the identifier length is 1 and no alignment byte follows: 33 + 1 is already even.
    self.mFileIdentifier = kSelfIdentifier;
    const auto bytes = PackBytes(self);
    ASSERT_EQ(bytes.size(), 34u);
    EXPECT_EQ(bytes[32], 1);
    EXPECT_EQ(bytes[33], 0);
}

// The record's own size and count are the field table's, for every identifier and system use
// length, from any starting bit, and for every member number.
TEST(IsoDirectoryRecord, DirectSizeAndCountAreTheTables)
{
    for (std::size_t identifier = 0; identifier <= 40; ++identifier) {
        for (std::size_t systemUse : {0, 1, 2, 7, 14, 33}) {
            DirectoryRecord record;
            record.mFileIdentifier = std::string(identifier, 'I');
            record.mSystemUse = std::string(systemUse, 'S');
            // The starting positions include bits 3 and 8 * 157 + 5, which do not lie on a byte
            // boundary, and 8 * 156, where the root record sits in the primary volume descriptor.
            for (std::uint64_t start : {0, 3, 8, 8 * 156, 8 * 157 + 5}) {
                std::uint64_t direct = start;
                std::uint64_t table = start;
                const std::uint64_t directSize = record.AddBitSize(direct);
                // The qualified call bypasses the record's own version and runs the general one of
                // the base class on the same object. Both get a running position as well as
                // returning a size, and the two must agree in each.
                const std::uint64_t tableSize = record.bitpacker::BitPacker::AddBitSize(table);
                ASSERT_EQ(directSize, tableSize) << identifier << " " << systemUse << " " << start;
                ASSERT_EQ(direct, table);
            }
            // With an identifier of 2 and a system use of 7 this is (35 + 1 + 7) * 8 = 344 bits.
            ASSERT_EQ(record.BitSize(), (33 + identifier + (33 + identifier) % 2 + systemUse) * 8);
        }
    }
    // Two fresh records get the same count for the same member number, one through the record's
    // own method and one through the base class, so numbers that name no counted member are
    // compared as well.
    for (std::uint64_t member = 0; member <= 8; ++member) {
        DirectoryRecord direct;
        DirectoryRecord table;
        direct.SetCount(member, 9);
        table.bitpacker::BitPacker::SetCount(member, 9);
        EXPECT_EQ(direct.mFILength.GetValue(), table.mFILength.GetValue()) << member;
        EXPECT_EQ(PackBytes(direct), PackBytes(table)) << member;
    }
    DirectoryRecord tooLong;
    // 2 to the power of 32 cut down to 32 bits would be 0, so the count has to be refused rather
    // than shortened.
    EXPECT_ANY_THROW(tooLong.SetCount(3, 0x100000000ULL));
}

TEST(IsoDirectoryRecord, TooLongForItsLengthByteFails)
{
    DirectoryRecord record;
    record.mFileIdentifier = std::string(223, 'A'); // 33 + 223 = 256
    EXPECT_ANY_THROW(record.UpdateLength());
    // The buffer is twice what a record can need, so the failure comes from the length byte and
    // not from a lack of room.
    std::vector<std::uint8_t> out(512);
    bitpacker::BitPtr cursor(out);
    EXPECT_ANY_THROW(record.Pack(cursor));
    DirectoryRecord identifier;
    // Here the identifier's own length byte overflows, at 256, and the assignment itself fails
    // without waiting for the record's length to be computed.
    EXPECT_ANY_THROW(identifier.mFileIdentifier = std::string(256, 'B'));
}

TEST(IsoDirectoryRecord, FlagBits)
{
    DirectoryRecord record;
    record.mIsDirectory.SetValue(true);
    record.mHasMoreExtents.SetValue(true);
    // More extents is the top bit, 0x80, and directory is 0x02; together they are 0x82.
    EXPECT_EQ(PackBytes(record)[25], 0x82);

    struct Case
    {
        std::uint8_t flags;
        bool more, owner, extended, associated, directory, hidden;
    };
    // One flag is set per case, so a member that reads a neighbour's bit shows up. The last case
    // sets just the two reserved bits, which must not appear in any member.
    const Case cases[] = {
        {0x01, false, false, false, false, false, true},
        {0x02, false, false, false, false, true, false},
        {0x04, false, false, false, true, false, false},
        {0x08, false, false, true, false, false, false},
        {0x10, false, true, false, false, false, false},
        {0x80, true, false, false, false, false, false},
        {0x60, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        DirectoryRecord source;
        source.mFileIdentifier = "A";
        auto bytes = PackBytes(source);
        bytes[25] = c.flags;
        DirectoryRecord read;
        UnpackBytes(read, bytes);
        EXPECT_EQ(read.mHasMoreExtents.GetValue(), c.more) << int(c.flags);
        EXPECT_EQ(read.mHasOwnerInEARecord.GetValue(), c.owner) << int(c.flags);
        EXPECT_EQ(read.mHasExtendedAttributes.GetValue(), c.extended) << int(c.flags);
        EXPECT_EQ(read.mIsAssociated.GetValue(), c.associated) << int(c.flags);
        EXPECT_EQ(read.mIsDirectory.GetValue(), c.directory) << int(c.flags);
        EXPECT_EQ(read.mIsHidden.GetValue(), c.hidden) << int(c.flags);
        // The mask 0x9F leaves out 0x40 and 0x20, so 0x60 packs back as 0.
        EXPECT_EQ(PackBytes(read)[25], c.flags & 0x9F) << "bits 6 and 5 are written as zero";
    }
}

TEST(IsoDirectoryRecord, SystemUseIsWhatTheLengthLeaves)
{
    DirectoryRecord source;
    source.mFileIdentifier = "F";
    source.mLocationOfExtent.Set(20);
    source.mDataLength.Set(4096);
    source.mSystemUse = "RRIP!!";
    const auto bytes = PackBytes(source);
    // The fixed part and identifier take 33 + 1 = 34 bytes and the system use 6. Reading goes the
    // other way: the system use is the length of 40 less those 34.
    ASSERT_EQ(bytes.size(), 40u);

    DirectoryRecord read;
    UnpackBytes(read, bytes);
    EXPECT_EQ(read.mFileIdentifier.GetText(), "F");
    EXPECT_EQ(read.mSystemUse.GetText(), "RRIP!!");
    EXPECT_EQ(read.mLocationOfExtent.mbigEnd.GetValue(), 20u);
    EXPECT_EQ(read.mDataLength.mlittleEnd.GetValue(), 4096u);
    EXPECT_EQ(PackBytes(read), bytes);

    // A length below the fixed part and identifier reads no system use; Pack writes the true one.
    auto shortLength = bytes;
    // 30 less 34 would be negative; as an unsigned number it would become a huge system use
    // length, so this case has to count as none.
    shortLength[0] = 30;
    DirectoryRecord truncated;
    UnpackBytes(truncated, shortLength);
    EXPECT_TRUE(truncated.mSystemUse.GetText().empty());
    EXPECT_EQ(PackBytes(truncated)[0], 34);

    // The same record taken again from other bytes takes their lengths.
    DirectoryRecord other;
    // Twelve characters and no system use make 46 bytes. The record read before had one character
    // and six bytes of system use, and none of that may remain.
    other.mFileIdentifier = "LONGER.TXT;1";
    const auto otherBytes = PackBytes(other);
    UnpackBytes(read, otherBytes);
    EXPECT_EQ(read.mFileIdentifier.GetText(), "LONGER.TXT;1");
    EXPECT_TRUE(read.mSystemUse.GetText().empty());
}

TEST(IsoDirectoryRecord, UnpackStaysWithinTheBytes)
{
    DirectoryRecord source;
    source.mFileIdentifier = "NAME";
    auto bytes = PackBytes(source);
    bytes[32] = 200; // identifier longer than the bytes
    DirectoryRecord a;
    EXPECT_ANY_THROW(UnpackBytes(a, bytes));
    bytes = PackBytes(source);
    // The name ends at 33 + 4 = 37, aligned to 38. A length of 255 then asks for 217 bytes of
    // system use, where the buffer has none left.
    bytes[0] = 255; // system use longer than the bytes
    DirectoryRecord b;
    EXPECT_ANY_THROW(UnpackBytes(b, bytes));
    DirectoryRecord c;
    // Twenty bytes end inside the fixed part, before the identifier length at byte 32 is reached.
    EXPECT_ANY_THROW(UnpackBytes(c, std::vector<std::uint8_t>(20, 1)));
}

TEST(IsoDirectoryRecord, ValidateReportsNumbersAndDateOnly)
{
    DirectoryRecord record;
    // A wrong length is no failure, because validation computes it anew before it checks the
    // members.
    record.mLength.SetValue(99);
    EXPECT_EQ(FailedNames(record), (Names{"mMonth", "mDay"}));
    EXPECT_EQ(record.mLength.GetValue(), 34u) << "Validate recomputes the length";
    record.mRecordingDate.mMonth.SetValue(1);
    record.mRecordingDate.mDay.SetValue(1);
    record.mLocationOfExtent.mlittleEnd.SetValue(5);
    record.mVolumeSequenceNumber.mbigEnd.SetValue(2);
    // The extent location now holds 5 and 0, the sequence number 1 and 2. Names are those of the
    // innermost member, so the two failures look alike and just their number tells them apart.
    EXPECT_EQ(FailedNames(record), (Names{"mbigEnd", "mbigEnd"}));
}

TEST(IsoDirectoryRecord, DumpLines)
{
    DirectoryRecord record;
    record.mFileIdentifier = "AB";
    record.mIsDirectory.SetValue(true);
    // Assigning the identifier does not touch the length member: the dump still shows 34, though
    // "AB" needs 33 + 2 + 1 = 36.
    EXPECT_EQ(DumpText(record).find("0/0 8/1 mLength: 34\n"), 0u) << "the length waits for UpdateLength";
    record.UpdateLength();
    const std::string dump = DumpText(record);
    // Positions inside a nested member start again at 0. Flags are counted from the top bit of
    // byte 25, which starts at bit 200, so the directory flag, 0x02, is at 206. The identifier
    // ends at byte 35, one alignment byte follows, and the empty system use starts at 36 with a
    // width of 0.
    const char* lines[] = {
        "0/0 8/1 mLength: 36\n",
        "16/2 64/8 mLocationOfExtent: \n    0/0 32/4 mlittleEnd: 0\n    32/4 32/4 mbigEnd: 0\n",
        "200/25 1/0 mHasMoreExtents: false\n",
        "201/25 2/0 m_padding0: (2 reserved bits)\n",
        "206/25 1/0 mIsDirectory: true\n",
        "256/32 8/1 mFILength: 2\n",
        "264/33 16/2 mFileIdentifier: AB\n",
        "280/35 8/1 m_padding1: (up to 15 alignment bits)\n",
        "288/36 0/0 mSystemUse: \n",
    };
    for (const char* line : lines)
        EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
}

TEST(IsoPathTableRecord, RootRecordInBothByteOrders)
{
    LPathTableRecord l;
    l.mDirectoryIdentifier = kSelfIdentifier;
    l.mLocationOfExtent.SetValue(20);
    l.mParentDirectoryNumber.SetValue(1);
    EXPECT_EQ(l.mDILength.GetValue(), 1u);
    // The fixed part is 8 bytes: two single bytes, a 32-bit location and a 16-bit parent number.
    // One identifier byte makes 9, so a zero byte brings the record to an even 10.
    EXPECT_EQ(PackBytes(l), Bytes({0x01, 0x00, 0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
    MPathTableRecord m;
    m.mDirectoryIdentifier = kSelfIdentifier;
    m.mLocationOfExtent.SetValue(20);
    m.mParentDirectoryNumber.SetValue(1);
    EXPECT_EQ(PackBytes(m), Bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00}));

    struct Case
    {
        std::size_t identifier;
        std::size_t bytes;
    };
    // The size is 8 plus the identifier, rounded up to an even number: 8 + 2 = 10, 8 + 3 = 11
    // becomes 12, and 8 + 31 = 39 becomes 40.
    for (const Case c : {Case{1, 10}, Case{2, 10}, Case{3, 12}, Case{8, 16}, Case{31, 40}}) {
        MPathTableRecord sized;
        sized.mDirectoryIdentifier = std::string(c.identifier, 'D');
        sized.mParentDirectoryNumber.SetValue(0x0102);
        const auto bytes = PackBytes(sized);
        EXPECT_EQ(bytes.size(), c.bytes) << c.identifier;
        // The big-endian record is read as the little-endian kind on purpose. The layout is the
        // same, so the identifier survives, while the parent number's bytes 01 02 turn into
        // 0x0201.
        LPathTableRecord read;
        UnpackBytes(read, bytes);
        EXPECT_EQ(read.mDirectoryIdentifier.GetText(), std::string(c.identifier, 'D'));
        EXPECT_EQ(read.mParentDirectoryNumber.GetValue(), 0x0201u) << "read in the other byte order";
        EXPECT_EQ(PackBytes(read).size(), c.bytes);
    }
    EXPECT_NE(DumpText(l).find("72/9 8/1 m_padding3: (up to 15 alignment bits)\n"), std::string::npos)
        << DumpText(l);
    EXPECT_NE(DumpText(m).find("m_padding2: "), std::string::npos);
}

TEST(IsoVolumeDescriptor, DefaultsBytesAndTypes)
{
    VolumeDescriptorSetTerminator terminator;
    auto bytes = PackBytes(terminator);
    std::vector<std::uint8_t> expected = Zeros(2048);
    // The literal is split because a hexadecimal escape takes every hex digit that follows, and
    // "CD001" consists of nothing else. Seven bytes are copied: type, five letters of identifier
    // and version.
    const char head[] = "\xFF" "CD001" "\x01";
    std::copy(head, head + 7, expected.begin());
    EXPECT_EQ(bytes, expected);
    EXPECT_TRUE(ValidationText(terminator).empty());

    struct Case
    {
        unsigned type;
        bool passes;
    };
    // Types 0 to 3 and 255 pass; 4 and 254 are the values just inside the refused range.
    for (const Case c : {Case{0, true}, Case{1, true}, Case{2, true}, Case{3, true}, Case{4, false},
                         Case{254, false}, Case{255, true}}) {
        VolumeDescriptor header;
        header.Init(c.type);
        EXPECT_EQ(FailedNames(header), c.passes ? Names{} : Names{"mVolumeDescriptorType"}) << c.type;
    }

    auto sector = Zeros(2048);
    const char bea[] = "\x00" "BEA01" "\x01";
    std::copy(bea, bea + 7, sector.begin());
    // A header with another standard identifier is still read, so a caller can look at the
    // identifier and decide for itself.
    VolumeDescriptor other(sector);
    EXPECT_EQ(other.mStandardIdentifier.GetText(), "BEA01");
    EXPECT_EQ(other.mVolumeDescriptorType.GetValue(), 0u);
    EXPECT_EQ(other.mVolumeDescriptorVersion.GetValue(), 1u);
}

TEST(IsoPrimaryVolumeDescriptor, DefaultBytesAndValidation)
{
    PrimaryVolumeDescriptor pvd;
    const auto bytes = PackBytes(pvd);
    ASSERT_EQ(bytes.size(), 2048u);
    std::vector<std::uint8_t> expected = Zeros(2048);
    const char head[] = "\x01" "CD001" "\x01";
    std::copy(head, head + 7, expected.begin());
    // Two 16-bit numbers of value 1 in both byte orders, 01 00 00 01 each: the ones fall on the
    // first and last of the four bytes.
    for (std::size_t at : {120u, 124u}) {
        expected[at] = 1;
        expected[at + 3] = 1;
    }
    // The block size of 2048 is stored as 00 08 08 00 from byte 128, which puts the eights at 129
    // and 130.
    expected[129] = 8;
    expected[130] = 8;
    // The root directory record is embedded at byte 156 with its own defaults, the same three
    // bytes that a lone new record has set.
    expected[156] = 0x22;
    expected[156 + 28] = 1;
    expected[156 + 31] = 1;
    expected[881] = 1;
    EXPECT_EQ(bytes, expected);
    // Five dates are still zero, the root record's recording date and the four volume dates, and
    // each reports its month and day.
    EXPECT_EQ(FailedNames(pvd), (Names{"mMonth", "mDay", "mMonth", "mDay", "mMonth", "mDay", "mMonth", "mDay",
                                       "mMonth", "mDay"}));

    // Read back from its own sector, it keeps every byte.
    PrimaryVolumeDescriptor read(bytes);
    EXPECT_EQ(PackBytes(read), bytes);
    EXPECT_EQ(read.mLogicalBlockSize.mbigEnd.GetValue(), 2048u);
}

TEST(IsoPrimaryVolumeDescriptor, LongerRootRecordMovesLaterMembers)
{
    PrimaryVolumeDescriptor pvd;
    pvd.mRootDirectoryRecord.mFileIdentifier = kSelfIdentifier;
    // Two bytes of system use lengthen the root record from 34 to 36. The volume set identifier
    // moves from 190 to 192 and the structure version from 881 to 883, while the closing alignment
    // keeps the total at 2048.
    pvd.mRootDirectoryRecord.mSystemUse = "SU";
    pvd.mVolumeSetIdentifier = std::string("SET");
    pvd.mFileStructureVersion.SetValue(1);
    const auto bytes = PackBytes(pvd);
    ASSERT_EQ(bytes.size(), 2048u);
    EXPECT_EQ(bytes[156], 36);
    EXPECT_EQ(std::string(bytes.begin() + 192, bytes.begin() + 195), "SET");
    EXPECT_EQ(bytes[883], 1);

    PrimaryVolumeDescriptor read(bytes);
    EXPECT_EQ(read.mRootDirectoryRecord.mSystemUse.GetText(), "SU");
    // The fourth character is a space: a shorter identifier is filled with spaces up to its
    // field's width.
    EXPECT_EQ(read.mVolumeSetIdentifier.GetText().substr(0, 4), std::string("SET "));
    EXPECT_EQ(read.mFileStructureVersion.GetValue(), 1u);

    // Bytes short of the sector are refused by the cursor, not read past.
    const std::span<const std::uint8_t> cutSector(bytes.data(), 1000);
    EXPECT_ANY_THROW(PrimaryVolumeDescriptor{cutSector});
}

TEST(IsoPrimaryVolumeDescriptor, DumpLabelsInOrder)
{
    PrimaryVolumeDescriptor pvd;
    const std::string dump = DumpText(pvd);
    const char* labels[] = {"mHeader: ", "mVolumeFlags: ", "mSystemIdentifier: ", "mVolumeIdentifier: ",
                            "m_padding4: ", "mVolumeSpaceSize: ", "mEscapeSequences: ", "mVolumeSetSize: ",
                            "mVolumeSequenceNumber: ", "mLogicalBlockSize: ", "mPathTableSize: ",
                            "mLPathTableLoc: ", "mOptLPathTableLoc: ", "mMPathTableLoc: ", "mOptMPathTableLoc: ",
                            "mRootDirectoryRecord: ", "mVolumeSetIdentifier: ", "mPublisherIdentifier: ",
                            "mDataPreparerIdentifier: ", "mApplicationIdentifier: ", "mCopyrightIdentifier: ",
                            "mAbstractIdentifier: ", "mBibliographicIdentifier: ", "mVolumeCreationDate: ",
                            "mVolumeModificationDate: ", "mVolumeExpirationDate: ", "mVolumeEffectiveDate: ",
                            "mFileStructureVersion: ", "m_padding5: ", "mApplicationUse: ", "m_padding6: "};
    std::size_t at = 0;
    for (const char* label : labels) {
        // Each search starts at the previous label, so the labels must come in this order. The
        // leading space keeps a label from matching the end of a longer name.
        const std::size_t found = dump.find(std::string(" ") + label, at);
        ASSERT_NE(found, std::string::npos) << label;
        at = found;
    }
    EXPECT_NE(dump.find("0/0 56/7 mHeader: \n    0/0 8/1 mVolumeDescriptorType: 1\n"), std::string::npos);
    EXPECT_NE(dump.find("576/72 64/8 m_padding4: (64 reserved bits)\n"), std::string::npos);
    EXPECT_NE(dump.find("    charCount: 32 (invisible)\n"), std::string::npos);
    EXPECT_NE(dump.find("7048/881 8/1 mFileStructureVersion: 1\n"), std::string::npos);
    // The alignment to a sector can take at most one bit less than 2048 * 8 = 16384.
    EXPECT_NE(dump.find("m_padding6: (up to 16383 alignment bits)\n"), std::string::npos);
}
