// The direct packers of file entries and file identifiers against the record classes they stand in
// for: the same bytes over a table of entries and identifiers, and the same refusals where a value
// does not fit (the direct packer declines, leaving the generic one to refuse as it always has).

#include "formats/UDF/UdfBitPacker.h"
#include "streamfs/Translators/UdfRecordPacking.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace StreamFS {
namespace {

// One shape of a file entry. The remaining values depend on the number given to Entry, so a shape
// can be packed with several sets of values.
struct EntryCase
{
    const char* label;
    bool extended;
    uint32_t descriptorType; // 0 short, 1 long, 3 embedded
    size_t count;            // descriptors, or embedded bytes
};

// The top four bits of the first field hold type 1 and the low twelve the zone in minutes: -480
// becomes 0xE20 and the field 0x1E20, while 330 gives 0x114A.
UdfStampValues Stamp(int which)
{
    UdfStampValues stamp;
    // Zones east and west (two's complement in 12 bits), the year's high byte set.
    stamp.typeAndZone = static_cast<uint16_t>(0x1000 | ((which % 2 == 0 ? -480 : 330) & 0xFFF));
    stamp.year = static_cast<uint16_t>(1999 + 27 * which);
    stamp.month = static_cast<uint8_t>(1 + which % 12);
    // Month and day need not form a real date: 1 gives 30 February. The packers are expected to
    // store the numbers as they are.
    stamp.day = static_cast<uint8_t>(31 - which % 30);
    stamp.hour = 23;
    stamp.minute = static_cast<uint8_t>(59 - which);
    stamp.second = static_cast<uint8_t>(which);
    return stamp;
}

// Embedded contents are not copied into the values, which only point into data. The caller must
// keep data alive and unchanged for as long as it uses the result.
UdfFileEntryValues Entry(const EntryCase& c, int which, std::vector<uint8_t>& data)
{
    // The identifiers are empty, short, exactly 23 characters and longer than that. 23 is what the
    // field holds, so the last one shows whether both packers treat the excess alike.
    static const std::string_view kIds[] = {"", "*Tovin", "*An identifier of 23 ch", "*An identifier past 23 characters"};
    static const uint32_t kTypes[] = {4, 5, 12, 13, 249};
    UdfFileEntryValues values;
    values.extended = c.extended;
    values.descriptorVersion = which % 3 == 0 ? 2 : 3;
    values.tagLocation = which % 2 == 0 ? 0xFFFFFFFFu : 257u * static_cast<uint32_t>(which);
    values.fileType = kTypes[which % 5];
    values.descriptorType = c.descriptorType;
    // The four flags use different divisors, so they do not move together: 0 sets none of them, 1
    // sets all four, and 2 to 5 set some or none. A flag stored in another's bit would show.
    values.nonRelocatable = which % 2 == 1;
    values.contiguous = which % 3 == 1;
    values.system = which % 4 == 1;
    values.stream = which % 5 == 1;
    values.permissions = which % 2 == 0 ? 0x14A5u : 0xFFFFFFFFu;
    values.linkCount = which % 2 == 0 ? 1u : 0xFFFFu;
    // The bytes of this number all differ, so a swapped or dropped byte changes the result.
    // Multiplied by up to 6 they stay different, as no byte carries into the next.
    values.informationLength = 0x0102030405060708ull * static_cast<uint64_t>(which + 1);
    values.objectSize = values.informationLength + 4096;
    // Rounds up to whole blocks: 2049 bytes would count as 2. This is worked out before an
    // embedded entry replaces its information length below, so such an entry keeps the large block
    // count and object size.
    values.logicalBlocksRecorded = (values.informationLength + 2047) / 2048;
    values.stamp = Stamp(which);
    if (which % 2 == 1)
        values.streamDirectory = {2048, 0x80000001u, 0xFFFFu};
    values.implementationIdentifier = kIds[which % 4];
    values.osClass = which % 2 == 0 ? 6u : 0u;
    values.uniqueId = 0xF0E0D0C0B0A09080ull >> which;
    if (c.descriptorType == 3) {
        data.resize(c.count);
        for (size_t i = 0; i < c.count; ++i)
            data[i] = static_cast<uint8_t>(i * 7 + 1);
        values.embedded = data.data();
        values.embeddedBytes = data.size();
        values.informationLength = data.size(); // what reading the entry back takes as its data
    } else {
        // The low 30 bits are the length and the top two the extent type. Descriptor 1, and every
        // fourth after it, gets type 3: 0x3FFFF7FF becomes 0xFFFFF7FF. Short descriptors have no
        // partition field, so theirs stays 0.
        for (size_t i = 0; i < c.count; ++i)
            values.descriptors.push_back({static_cast<uint32_t>(0x3FFFF800u - i) | (i % 4 == 1 ? 0xC0000000u : 0u),
                                          0xFEDC0000u + static_cast<uint32_t>(i),
                                          c.descriptorType == 1 ? static_cast<uint32_t>(i % 3) : 0u});
    }
    return values;
}

TEST(UdfRecordPacking, FileEntriesAsTheRecordsPackThem)
{
    // Both forms, each tail, up to a record that fills its sector exactly.
    const EntryCase cases[] = {
        {"plain, no descriptor", false, 0, 0},    {"plain, one short", false, 0, 1},
        {"plain, two short", false, 0, 2},        {"plain, full of short", false, 0, 234},
        {"plain, one long", false, 1, 1},         {"plain, full of long", false, 1, 117},
        {"plain, empty embedded", false, 3, 0},   {"plain, embedded", false, 3, 5},
        {"plain, full embedded", false, 3, 1872}, {"extended, no descriptor", true, 0, 0},
        {"extended, one short", true, 0, 1},      {"extended, full of short", true, 0, 229},
        {"extended, three long", true, 1, 3},     {"extended, full of long", true, 1, 114},
        {"extended, embedded", true, 3, 1},       {"extended, full embedded", true, 3, 1832},
    };
    for (const EntryCase& c : cases) {
        // Six rounds are enough to use all five file types and all four identifiers of Entry.
        for (int which = 0; which < 6; ++which) {
            SCOPED_TRACE(std::string(c.label) + " #" + std::to_string(which));
            std::vector<uint8_t> data;
            const UdfFileEntryValues values = Entry(c, which, data);
            const std::vector<uint8_t> generic = PackFileEntryGenerically(values);
            std::vector<uint8_t> direct;
            ASSERT_TRUE(PackFileEntryDirectly(values, direct));
            EXPECT_EQ(direct, generic);
            EXPECT_LE(direct.size(), 2048u);
            // The record classes read back what was meant (the comparison alone would pass two packers
            // that are wrong alike).
            if (!c.extended) {
                // Reads the directly packed bytes through the record class and compares them with
                // the input values, covering fields near both ends of the fixed part.
                UdfBitPacker::FileEntry back{std::span<const uint8_t>(direct)};
                EXPECT_EQ(back.mUniqueId.GetValue(), values.uniqueId);
                EXPECT_EQ(back.mIcbTag.mFlags.mDescriptorType.GetValue(), values.descriptorType);
                EXPECT_EQ(back.mDescriptorTag.mTagLocation.GetValue(), values.tagLocation);
                EXPECT_TRUE(back.mDescriptorTag.CheckDescriptorCrc());
            } else {
                UdfBitPacker::ExtendedFileEntry back{std::span<const uint8_t>(direct)};
                EXPECT_EQ(back.mObjectSize.GetValue(), values.objectSize);
                EXPECT_EQ(back.mStreamDirectoryIcb.mExtentLocation.mPartitionReferenceNumber.GetValue(),
                          values.streamDirectory.partition);
                EXPECT_EQ(back.mFileLinkCount.GetValue(), values.linkCount);
                EXPECT_TRUE(back.mDescriptorTag.CheckDescriptorCrc());
            }
        }
    }
}

TEST(UdfRecordPacking, FileEntriesPastTheirFieldsAreLeftToTheRecords)
{
    struct Past
    {
        const char* label;
        EntryCase shape;
        void (*change)(UdfFileEntryValues&);
        bool genericThrows; // otherwise the generic record outgrows its sector
    };
    // The changed values are the first that no longer fit: 0x10000 for 16 bits and 256 for 8. The
    // last three rows are too long instead: 176 + 235 * 8 and 216 + 115 * 16 are both 2056, and
    // 176 + 1873 is 2049.
    const Past cases[] = {
        {"link count", {"", false, 0, 1}, [](UdfFileEntryValues& v) { v.linkCount = 0x10000; }, true},
        {"long partition", {"", true, 1, 2}, [](UdfFileEntryValues& v) { v.descriptors[1].partition = 0x10000; }, true},
        {"stream partition", {"", true, 0, 0}, [](UdfFileEntryValues& v) { v.streamDirectory.partition = 0x10000; }, true},
        {"file type", {"", false, 0, 0}, [](UdfFileEntryValues& v) { v.fileType = 256; }, true},
        {"short past the sector", {"", false, 0, 235}, [](UdfFileEntryValues&) {}, false},
        {"long past the sector", {"", true, 1, 115}, [](UdfFileEntryValues&) {}, false},
        {"embedded past the sector", {"", false, 3, 1873}, [](UdfFileEntryValues&) {}, false},
    };
    for (const Past& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> data;
        UdfFileEntryValues values = Entry(c.shape, 2, data);
        c.change(values);
        // The output starts with one known byte. A packer that declines must leave it alone, so a
        // caller can go on to the generic one without clearing a half-written record.
        std::vector<uint8_t> direct{7};
        EXPECT_FALSE(PackFileEntryDirectly(values, direct));
        EXPECT_EQ(direct, std::vector<uint8_t>{7});
        if (c.genericThrows)
            EXPECT_ANY_THROW(PackFileEntryGenerically(values));
        else
            EXPECT_GT(PackFileEntryGenerically(values).size(), 2048u);
    }
}

TEST(UdfRecordPacking, FileIdentifiersAsTheRecordsPackThem)
{
    // The fixed part takes 38 bytes, and a name adds one byte for its encoding. So a gives 40 and
    // needs no padding, while ab, abc and abcd give 41, 42 and 43 and are padded to 44.
    const std::u16string names[] = {
        u"",                      // the parent's, no identifier at all
        u"a",     u"ab",    u"abc", u"abcd", // every padding
        u"caf\u00E9",             // Latin-1 beyond ASCII: 8-bit
        u"\u65E5\u672C",          // 16-bit
        u"x\u0100",               // one character past Latin-1 makes the whole name 16-bit
        std::u16string(254, u'L'),             // 255 bytes, the most the length byte holds
        std::u16string(127, u'\u4E2D'),        // the same in 16 bits
    };
    int which = 0;
    for (const std::u16string& name : names) {
        // Steps of 5 give 0, 5, 10 and 15: no flag, parent with hidden, directory with metadata,
        // and all four. Each flag is thus seen both set and clear for every name.
        for (int flags = 0; flags < 16; flags += 5) {
            SCOPED_TRACE(std::to_string(name.size()) + " characters, flags " + std::to_string(flags) + " #" +
                         std::to_string(which));
            UdfFidValues values;
            values.descriptorVersion = which % 2 == 0 ? 2 : 3;
            values.tagLocation = which % 3 == 0 ? 0xFFFFFFFFu : 31u * static_cast<uint32_t>(which);
            values.parent = (flags & 1) != 0;
            values.directory = (flags & 2) != 0;
            values.hidden = (flags & 4) != 0;
            values.metadata = (flags & 8) != 0;
            // The block counts down from the largest 32-bit value, and the partition below
            // alternates between 0 and 0xFFFF, the limits of its 16 bits.
            values.icbBlock = 0xFFFFFFFFu - static_cast<uint32_t>(which);
            values.icbPartition = which % 2 == 0 ? 0u : 0xFFFFu;
            values.uniqueId = 0x89ABCDEFu + static_cast<uint32_t>(which);
            values.name = name;
            std::vector<uint8_t> direct;
            ASSERT_TRUE(PackFidDirectly(values, direct));
            EXPECT_EQ(direct, PackFidGenerically(values));
            // The records have to end on a multiple of four bytes, as the next identifier in a
            // directory follows directly.
            EXPECT_EQ(direct.size() % 4, 0u);
            UdfBitPacker::FileIdentifierDescriptor back;
            bitpacker::ConstBitPtr at{std::span<const uint8_t>(direct)};
            // Unpacking with the record class checks the bytes against the input values, since the
            // comparison above only shows that the two packers agree.
            back.Unpack(at);
            EXPECT_EQ(back.mExistence.GetValue(), values.hidden);
            EXPECT_EQ(back.mIcb.mImpUse.mUniqueId.GetValue(), values.uniqueId);
            EXPECT_TRUE(back.mDescriptorTag.CheckDescriptorCrc());
            ++which;
        }
    }
}

TEST(UdfRecordPacking, FileIdentifiersPastTheirFieldsAreLeftToTheRecords)
{
    // Each name is one character too long. With the encoding byte, 255 characters in 8 bits take
    // 256 bytes and 128 in 16 bits take 257, while the length byte holds at most 255.
    const std::u16string tooLong8(255, u'L');
    const std::u16string tooLong16(128, u'\u4E2D');
    for (const std::u16string* name : {&tooLong8, &tooLong16}) {
        UdfFidValues values;
        values.name = *name;
        std::vector<uint8_t> direct{7};
        EXPECT_FALSE(PackFidDirectly(values, direct));
        EXPECT_EQ(direct, std::vector<uint8_t>{7});
        EXPECT_ANY_THROW(PackFidGenerically(values));
    }
    UdfFidValues values;
    values.name = u"a";
    // The name is short here, so the refusal can come only from the partition number, which is one
    // past its 16 bits.
    values.icbPartition = 0x10000;
    std::vector<uint8_t> direct{7};
    EXPECT_FALSE(PackFidDirectly(values, direct));
    EXPECT_ANY_THROW(PackFidGenerically(values));
}

} // namespace
} // namespace StreamFS
