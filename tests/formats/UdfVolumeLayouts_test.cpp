// Variable parts of the volume structure: partition maps, integrity tables, unallocated extents,
// sparing tables, virtual allocation tables and space bitmaps.
#include "formats/UDF/UdfBitPacker.h"
#include "formats/UdfTestSupport.h"

#include <gtest/gtest.h>

using namespace UdfBitPacker;
using namespace udftest;

namespace {

// Checks that the size and layout of UDF volume records follow the values that govern them: a type
// and identifier, a count, or the length of the file. The tests pack records built in memory and
// compare sizes and fixed offsets with literal numbers, so an offset error made alike in packing
// and unpacking cannot cancel out. Several then alter the bytes, or build new ones, and unpack
// them into a fresh record to see which stored value wins. Key cuts identifiers to the field's
// full 23 bytes.
std::string Key(const char* text)
{
    return std::string(text, 23);
}

} // namespace

TEST(PartitionMap, KindFollowsTypeAndTheWholeIdentifier)
{
    struct Case
    {
        unsigned type;
        std::string identifier;
        std::size_t bytes;
    };
    // A type 2 map is 40 bytes up to its partition number (4 + a 32-byte identifier + 4), and a
    // recognised identifier adds a 24-byte body, giving 64. The identifier ending in "!" differs
    // from the virtual one in its 23rd byte alone, where that has a NUL, and so must stay at 40.
    // Type 7 leaves only the two head bytes.
    const Case cases[] = {
        {1, "", 6},
        {2, Key("*UDF Sparable Partition"), 64},
        {2, Key("*UDF Metadata Partition"), 64},
        {2, std::string("*UDF Virtual Partition\0", 23), 64},
        {2, "*UDF Virtual Partition!", 40},
        {2, "*Something else", 40},
        {7, "", 2},
    };
    for (const Case& c : cases) {
        PartitionMap map;
        map.mPartitionMapType.SetValue(c.type);
        map.mType2PartitionMap.mPartitionTypeIdentifier.mHeader.mIdentifier = c.identifier;
        EXPECT_EQ(PackBytes(map).size(), c.bytes) << c.identifier;
    }
}

TEST(PartitionMap, MetadataMapLayout)
{
    // UDF 2.2.10: the metadata partition map.
    PartitionMap map;
    map.mPartitionMapType.SetValue(2);
    map.mPartitionMapLength.SetValue(64);
    auto& type2 = map.mType2PartitionMap;
    type2.mPartitionTypeIdentifier.mHeader.mIdentifier = "*UDF Metadata Partition";
    type2.mPartitionTypeIdentifier.mUdfRevision.SetValue(0x0250);
    type2.mMetadataPartition.mMetadataFileLocation.SetValue(0x11);
    type2.mMetadataPartition.mMetadataMirrorFileLocation.SetValue(0x22);
    type2.mMetadataPartition.mMetadataBitmapFileLocation.SetValue(0xFFFFFFFFu);
    type2.mMetadataPartition.mAllocationUnitSize.SetValue(32);
    type2.mMetadataPartition.mAlignmentUnitSize.SetValue(16);
    type2.mMetadataPartition.mFlags.SetValue(1);
    std::vector<std::uint8_t> bytes = PackBytes(map);
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(Slice(bytes, 0, 4), Bytes({2, 64, 0, 0}));
    // Byte 4 is the identifier's flags, so its 23 characters fill bytes 5 to 27 and the revision
    // starts at 28.
    EXPECT_EQ(std::string(bytes.begin() + 5, bytes.begin() + 28), "*UDF Metadata Partition");
    EXPECT_EQ(Le16(bytes, 28), 0x0250u);
    // The volume sequence number is never set here; 1 is its default.
    EXPECT_EQ(Le16(bytes, 36), 1u);
    // Three 4-byte locations, a 4-byte allocation unit, a 2-byte alignment unit, one flags byte
    // and five zero bytes make up the 24.
    EXPECT_EQ(Slice(bytes, 40, 24), Bytes({0x11, 0, 0, 0, 0x22, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                           32,   0, 0, 0, 16,   0, 1, 0, 0,    0,    0,    0}));

    PartitionMap read;
    bitpacker::ConstBitPtr cursor(bytes);
    read.Unpack(cursor);
    EXPECT_EQ(read.GetKind(), PartitionMap::Kind::Metadata);
    EXPECT_EQ(read.mType2PartitionMap.mMetadataPartition.mMetadataMirrorFileLocation.GetValue(), 0x22u);
    // A copy has to carry over the kind chosen by Unpack as well as the values, or it would pack
    // to another size.
    PartitionMap copy(read);
    EXPECT_EQ(PackBytes(copy), bytes);
}

TEST(LogicalVolumeDescriptor, MapsFollowTheirCountAndKinds)
{
    LogicalVolumeDescriptor lvd;
    EXPECT_EQ(lvd.mNumberOfPartitionMaps.GetValue(), 1u);
    // Resizing the array updates the stored count, but the map table length stays 0 until a caller
    // sets it.
    lvd.mPartitionMaps.resize(2);
    EXPECT_EQ(lvd.mNumberOfPartitionMaps.GetValue(), 2u);
    EXPECT_EQ(lvd.mMapTableLength.GetValue(), 0u);
    std::vector<std::uint8_t> bytes = PackBytes(lvd);
    // The fixed part is 440 bytes, followed by two default maps of 6 bytes each.
    ASSERT_EQ(bytes.size(), 452u);
    EXPECT_EQ(Le32(bytes, 212), 2048u);
    EXPECT_EQ(Slice(bytes, 440, 6), Bytes({1, 6, 1, 0, 0, 0}));

    PartitionMap& vat = lvd.mPartitionMaps[1];
    vat.mPartitionMapType.SetValue(2);
    vat.mPartitionMapLength.SetValue(64);
    // This text has 22 characters and no trailing NUL, yet it must select the virtual map just as
    // the 23-byte form does: 440 + 6 + 64 = 510.
    vat.mType2PartitionMap.mPartitionTypeIdentifier.mHeader.mIdentifier = "*UDF Virtual Partition";
    lvd.mMapTableLength.SetValue(70);
    bytes = PackBytes(lvd);
    ASSERT_EQ(bytes.size(), 510u);

    // A map of an unknown type is two bytes: the next one starts right behind it.
    std::vector<std::uint8_t> sector(2048, 0);
    std::copy(bytes.begin(), bytes.end(), sector.begin());
    // Byte 268 is the low byte of the map count. The table length is left at 70 although the three
    // maps now take 72 bytes, so the count must decide how many are read.
    sector[268] = 3;
    // The two existing maps, 6 + 64 bytes, move up by two to make room for the unknown one at 440.
    std::vector<std::uint8_t> tail = Slice(sector, 440, 70);
    std::copy(tail.begin(), tail.end(), sector.begin() + 442);
    sector[440] = 9;
    sector[441] = 2;
    LogicalVolumeDescriptor read(sector);
    ASSERT_EQ(read.mPartitionMaps.size(), 3u);
    EXPECT_EQ(read.mPartitionMaps[0].GetKind(), PartitionMap::Kind::Head);
    EXPECT_EQ(read.mPartitionMaps[1].GetKind(), PartitionMap::Kind::Standard);
    EXPECT_EQ(read.mPartitionMaps[2].GetKind(), PartitionMap::Kind::Virtual);
    // The size covers the maps that were read, 512 bytes, and not the whole 2048-byte sector.
    EXPECT_EQ(read.BitSize(), (440u + 2 + 6 + 64) * 8);
}

TEST(LogicalVolumeDescriptor, DumpPlacesMembersOutsideTheLayoutAtItsEnd)
{
    // A default map is a standard one of 6 bytes. Each dump line starts with position and size,
    // both as bits/bytes, so the sparable map's table location, which this layout lacks, shows at
    // 48/6, right behind the last real byte.
    PartitionMap map;
    const std::string dump = DumpText(map);
    EXPECT_NE(dump.find("48/6 32/4 mTable1Location: 0"), std::string::npos) << dump;
    EXPECT_NE(dump.find("16/2 16/2 mVolumeSequenceNumber: 1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("32/4 16/2 mPartitionNumber: 0"), std::string::npos) << dump;
}

TEST(LogicalVolumeIntegrityDescriptor, TablesFollowThePartitionCount)
{
    LogicalVolumeIntegrityDescriptor lvid;
    std::vector<std::uint8_t> bytes = PackBytes(lvid);
    // 80 fixed bytes and 46 of implementation use; with no partitions, both tables are empty.
    ASSERT_EQ(bytes.size(), 126u);
    EXPECT_EQ(Le32(bytes, 76), 46u);

    // Both tables share the one partition count at byte 72, so they are resized together.
    lvid.mFreeSpace.resize(2);
    lvid.mPartitionSize.resize(2);
    lvid.mFreeSpace[1].SetValue(0x11223344);
    lvid.mPartitionSize[0].SetValue(0x55667788);
    lvid.mNumberOfFiles.SetValue(5);
    bytes = PackBytes(lvid);
    ASSERT_EQ(bytes.size(), 142u);
    EXPECT_EQ(Le32(bytes, 72), 2u);
    // All free space entries come before all sizes: with two partitions, free space lies at 80 and
    // 84, sizes at 88 and 92.
    EXPECT_EQ(Le32(bytes, 84), 0x11223344u);
    EXPECT_EQ(Le32(bytes, 88), 0x55667788u);
    // The implementation use starts at 80 + 2 * 8 = 96, and the file count follows its 32-byte
    // identifier, at 128.
    EXPECT_EQ(Le32(bytes, 112 + 16), 5u);

    // The implementation use ends after the maximum write revision, whatever its length says.
    bytes[76] = 60;
    MemoryStream stream(bytes);
    LogicalVolumeIntegrityDescriptor read;
    std::uint64_t position = 0;
    read.Read(stream, position);
    // Positions are counted in bits. A length of 60 would end at byte 156, beyond the 142 the
    // stream holds.
    EXPECT_EQ(position, 142u * 8);
    EXPECT_EQ(read.mPartitionSize[0].GetValue(), 0x55667788u);
    EXPECT_EQ(read.mNumberOfFiles.GetValue(), 5u);
}

TEST(UnallocatedSpaceDescriptor, CountFollowsTheExtents)
{
    UnallocatedSpaceDescriptor usd;
    usd.mUsdAllocationDescriptors.resize(2);
    std::vector<std::uint8_t> bytes = PackBytes(usd);
    ASSERT_EQ(bytes.size(), 40u);
    EXPECT_EQ(Le32(bytes, 20), 2u);

    std::vector<std::uint8_t> three(48, 0);
    std::copy(bytes.begin(), bytes.begin() + 24, three.begin());
    three[20] = 3;
    three[40] = 0x99;
    UnallocatedSpaceDescriptor read;
    bitpacker::ConstBitPtr cursor(three);
    read.Unpack(cursor);
    ASSERT_EQ(read.mUsdAllocationDescriptors.size(), 3u);
    // This array is indexed from 1: entry 3 is the third extent, whose length lies at 24 + 2 * 8 =
    // 40.
    EXPECT_EQ(read.mUsdAllocationDescriptors[3].mExtentLength.GetValue(), 0x99u);
}

TEST(SparingTable, EntriesAndTheirMarkers)
{
    SparingTable table;
    table.mMapEntries.resize(4);
    EXPECT_EQ(table.mReallocationTableLength.GetValue(), 4u);
    std::vector<std::uint8_t> bytes = PackBytes(table);
    ASSERT_EQ(bytes.size(), 88u);
    // The entries start at byte 56. A fresh one has all bits set in its original location, so it
    // does not count as a relocation.
    EXPECT_EQ(Slice(bytes, 56, 8), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));

    SparingTable::MapEntry entry;
    // Everything tested from 0xFFFFFFF0 up is a marker, including a value inside the range;
    // 0xFFFFFFEF, one below, is still a real location.
    for (std::uint32_t marker : {0xFFFFFFF0u, 0xFFFFFFF7u, 0xFFFFFFFFu}) {
        entry.mOriginalLocation.SetValue(marker);
        EXPECT_FALSE(entry.IsRelocation());
    }
    entry.mOriginalLocation.SetValue(0xFFFFFFEFu);
    EXPECT_TRUE(entry.IsRelocation());
}

TEST(VirtualAllocationTable, EntriesFollowTheFileLength)
{
    // The constructor takes the file's length, because the table stores no entry count. The
    // identifier (32) and the previous location (4) use up all 36 bytes, leaving no entries.
    Udf1VirtualAllocationTable v1(36);
    v1.mEntityIdentifier.SetIdentifier("*UDF Virtual Alloc Tbl");
    v1.mPrevVatIcbLoc.SetValue(0xFFFFFFFFu);
    std::vector<std::uint8_t> bytes = PackBytes(v1);
    ASSERT_EQ(bytes.size(), 36u);
    EXPECT_EQ(Slice(bytes, 32, 4), Bytes({0xFF, 0xFF, 0xFF, 0xFF}));

    std::vector<std::uint8_t> file(46, 0);
    file[0] = 7;
    file[4] = 9;
    // 46 - 36 leaves 10 bytes: two 4-byte entries, with the odd two bytes ignored.
    Udf1VirtualAllocationTable read1(46);
    bitpacker::ConstBitPtr cursor(file);
    read1.Unpack(cursor);
    ASSERT_EQ(read1.mVatEntries.size(), 2u);
    EXPECT_EQ(read1.mVatEntries[1].GetValue(), 9u);

    Udf2VirtualAllocationTable v2(152);
    bytes = PackBytes(v2);
    ASSERT_EQ(bytes.size(), 152u);
    EXPECT_EQ(Le16(bytes, 0), 152u);
    EXPECT_EQ(Le32(bytes, 132), 0xFFFFFFFFu);
    v2.mImplementationUse.resize(8);
    EXPECT_EQ(v2.mLengthOfImplementationUse.GetValue(), 8u);
    // The header length is brought up to date with the implementation use: 152 + 8 = 160.
    EXPECT_EQ(Le16(PackBytes(v2), 0), 160u);

    // The stored header length decides where the entries start.
    std::vector<std::uint8_t> file2(168, 0);
    file2[0] = 160;
    Udf2VirtualAllocationTable read2(168);
    bitpacker::ConstBitPtr cursor2(file2);
    read2.Unpack(cursor2);
    // 168 - 160 leaves 8 bytes, hence two entries. The stored implementation use length is 0, so a
    // start worked out from it would be 152 and give four.
    EXPECT_EQ(read2.mVatEntries.size(), 2u);
    // The length given to the constructor is dumped first, marked as a member that is not part of
    // the record's bytes.
    EXPECT_EQ(DumpText(read2).find("mLength: 168 (invisible)"), 0u);
}

TEST(SpaceBitmapDescriptor, BitmapLengthAndByteCount)
{
    SpaceBitmapDescriptor sbd;
    EXPECT_EQ(PackBytes(sbd).size(), 24u);
    sbd.mNumberOfBits.SetValue(20);
    sbd.mSpaceBitmap.resize(3, '\0');
    EXPECT_EQ(sbd.mNumberOfBytes.GetValue(), 3u);
    // Setting the count by hand leaves the bitmap alone: three bytes are packed (24 + 3 = 27)
    // behind a stored count of 5.
    sbd.mNumberOfBytes.SetValue(5);
    std::vector<std::uint8_t> bytes = PackBytes(sbd);
    ASSERT_EQ(bytes.size(), 27u);
    EXPECT_EQ(Le32(bytes, 20), 5u);

    bytes[20] = 1;
    bytes[16] = 10;
    SpaceBitmapDescriptor read;
    bitpacker::ConstBitPtr cursor(bytes);
    read.Unpack(cursor);
    // The byte count rules over the bit count: 10 bits would need two bytes, but one is read.
    EXPECT_EQ(read.mSpaceBitmap.size(), 1u);
    EXPECT_EQ(read.mNumberOfBits.GetValue(), 10u);
    // Once unpacked, the bitmap refuses a new size, while the one built in memory above accepted
    // it.
    EXPECT_EQ(DetailOf([&] { read.mSpaceBitmap.resize(2); }),
              "can't resize a fixed-sized bitpacker::BitFieldArray");
}

TEST(PartitionMap, SparableMapKeepsFourTableLocations)
{
    // UDF 2.2.9: up to four sparing-table locations from byte 48; a map read and written again
    // must not lose the third and fourth.
    PartitionMap map;
    map.mPartitionMapType.SetValue(2);
    map.mPartitionMapLength.SetValue(64);
    map.mType2PartitionMap.mPartitionTypeIdentifier.mHeader.mIdentifier = "*UDF Sparable Partition";
    auto& sparable = map.mType2PartitionMap.mSparablePartition;
    sparable.mNumberOfSparingTables.SetValue(4);
    sparable.mSizeOfSparingTable.SetValue(0x138);
    sparable.mTable1Location.SetValue(160);
    sparable.mTable2Location.SetValue(224);
    sparable.mTable3Location.SetValue(11744);
    sparable.mTable4Location.SetValue(11968);
    std::vector<std::uint8_t> bytes = PackBytes(map);
    ASSERT_EQ(bytes.size(), 64u);
    // The leading 16 is a default the test does not set. The locations stand at 48, 52, 56 and 60,
    // low byte first: 11744 is 0x2DE0, 11968 is 0x2EC0.
    EXPECT_EQ(Slice(bytes, 40, 24), Bytes({16,  0, 4, 0, 0x38, 1,    0, 0, 160,  0,    0, 0,
                                           224, 0, 0, 0, 0xE0, 0x2D, 0, 0, 0xC0, 0x2E, 0, 0}));
    PartitionMap read;
    bitpacker::ConstBitPtr cursor(bytes);
    read.Unpack(cursor);
    EXPECT_EQ(read.mType2PartitionMap.mSparablePartition.mTable4Location.GetValue(), 11968u);
    EXPECT_EQ(PackBytes(read), bytes);
}
