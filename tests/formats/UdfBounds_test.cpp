// Counts and lengths taken from a disc that do not fit the block they live in are refused: no read
// past the block, no table sized from them, no endless walk.
#include "formats/UDF/UdfBitPacker.h"
#include "formats/UdfTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string>

using namespace UdfBitPacker;
using namespace udftest;

namespace {

// Overwrites four bytes, low byte first, to plant a false count in a packed descriptor. The bounds
// are not checked here, so the caller must keep at + 4 within the vector.
void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Packs a record and fills it up with zeros to one block. The record must pack to at most 2048
// bytes, as the copy does not check.
std::vector<std::uint8_t> Sector(bitpacker::BitField& record)
{
    std::vector<std::uint8_t> sector(2048, 0);
    std::vector<std::uint8_t> bytes = PackBytes(record);
    std::copy(bytes.begin(), bytes.end(), sector.begin());
    return sector;
}

// Takes the record from a cursor that ends with the bytes, so the buffer itself is the limit.
template <class R> void UnpackInto(R& record, const std::vector<std::uint8_t>& bytes)
{
    bitpacker::ConstBitPtr cursor(bytes);
    record.Unpack(cursor);
}

// Takes the record through a stream instead, which is the other way in and has to refuse the same
// counts.
template <class R> void ReadInto(R& record, const std::vector<std::uint8_t>& bytes)
{
    MemoryStream stream(bytes);
    std::uint64_t position = 0;
    record.Read(stream, position);
}

// Reads a descriptor's sector from a stream that goes on far behind it, as a disc does: the
// descriptor's own block, not the stream, bounds what it may take.
template <class R> void ReadFromDisc(R& record, std::vector<std::uint8_t> sector)
{
    // The added megabyte is larger than the tables the cases claim, so a read past the block would
    // succeed and go unnoticed unless the descriptor limits itself. The sector is a copy, so the
    // caller's bytes stay as they were.
    sector.resize(sector.size() + (1u << 20), 0);
    ReadInto(record, sector);
}

} // namespace

TEST(UdfBounds, CountsPastTheBlockAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<void()> take;
    };
    // Each case packs a sound descriptor, alters one count or length at its byte offset, or sets a
    // size too large, and reads the result back. A case passes if the read throws OutOfBounds.
    const Case cases[] = {
        {"lvd_map_count_overflow",
         [] {
             LogicalVolumeDescriptor lvd;
             std::vector<std::uint8_t> sector = Sector(lvd);
             PutLe32(sector, 268, 0xFFFFFFFFu);
             LogicalVolumeDescriptor read(sector);
         }},
        {"lvd_maps_past_sector",
         [] {
             LogicalVolumeDescriptor lvd;
             lvd.mPartitionMaps.resize(1);
             PartitionMap& map = lvd.mPartitionMaps[0];
             map.mPartitionMapType.SetValue(2);
             map.mType2PartitionMap.mPartitionTypeIdentifier.mHeader.mIdentifier = "*UDF Sparable Partition";
             std::vector<std::uint8_t> sector = Sector(lvd);
             // 200 maps of 64 bytes fit the count check (6 bytes each) but not the sector.
             PutLe32(sector, 268, 200);
             // Copies the first map to 24 more places, so that 25 valid maps end at 440 + 25 * 64
             // = 2040. The reader gets through all of them, and the 26th would need 64 bytes where
             // 8 are left.
             for (int i = 1; i < 25; ++i)
                 std::copy_n(sector.begin() + 440, 64, sector.begin() + 440 + 64 * i);
             LogicalVolumeDescriptor read(sector);
         }},
        {"lvid_partition_count_overflow",
         [] {
             LogicalVolumeIntegrityDescriptor lvid;
             std::vector<std::uint8_t> sector = Sector(lvid);
             // Each partition takes 8 bytes, 4 in each of two tables, so this count asks for 2
             // GiB.
             PutLe32(sector, 72, 0x10000000u);
             LogicalVolumeIntegrityDescriptor read;
             ReadInto(read, sector);
         }},
        {"usd_extent_count_overflow",
         [] {
             UnallocatedSpaceDescriptor usd;
             std::vector<std::uint8_t> sector = Sector(usd);
             // One extent too many: 24 + 254 * 8 = 2056, while 253 extents end exactly at 2048.
             PutLe32(sector, 20, 254);
             UnallocatedSpaceDescriptor read;
             UnpackInto(read, sector);
         }},
        {"fe_ad_length_overflow",
         [] {
             FileEntry fe;
             fe.InitDefaults(5);
             std::vector<std::uint8_t> sector = Sector(fe);
             // The length is a multiple of 16, so it cannot fail as an odd size. Added to the
             // fixed 176 bytes in 32 bits it would wrap around to 160 and seem to fit.
             PutLe32(sector, 172, 0xFFFFFFF0u);
             FileEntry read(sector);
         }},
        {"fe_ea_length_overflow",
         [] {
             ExtendedFileEntry efe(5u);
             std::vector<std::uint8_t> sector = Sector(efe);
             // The extended entry has a fixed part of 216 bytes; its extended attribute length is
             // at 208 and its allocation descriptor length at 212.
             PutLe32(sector, 208, 4096);
             ExtendedFileEntry read(sector);
         }},
        {"fe_embedded_length_overflow",
         [] {
             FileEntry fe;
             fe.InitDefaults(5);
             fe.mIcbTag.mFlags.mDescriptorType.SetValue(3);
             // Type 3 means the file's data lie inside the entry, so here the information length
             // decides how many bytes are taken from the block. No data are added, which keeps the
             // packed entry within its sector.
             fe.mInformationLength.SetValue(0x7FFFFFFFu);
             std::vector<std::uint8_t> sector = Sector(fe);
             FileEntry read(sector);
         }},
        {"fe_embedded_ad_length_past_block",
         [] {
             FileEntry fe;
             fe.InitDefaults(5);
             fe.mIcbTag.mFlags.mDescriptorType.SetValue(3);
             fe.mInformationLength.SetValue(60);
             fe.mInternalData.resize(60);
             std::vector<std::uint8_t> sector = Sector(fe);
             // The 60 bytes of data fit, but the area recorded for them does not: 176 + 2000 =
             // 2176. The recorded length has to be checked even though the data are counted by the
             // information length.
             PutLe32(sector, 172, 2000);
             FileEntry read(sector);
         }},
        {"efe_embedded_ad_length_past_block_on_disc",
         [] {
             ExtendedFileEntry efe(5u);
             efe.mIcbTag.mFlags.mDescriptorType.SetValue(3);
             std::vector<std::uint8_t> sector = Sector(efe);
             // One byte more than the 1832 that remain behind the fixed part. The stream does hold
             // that byte, so the block's end is what must refuse it.
             PutLe32(sector, 212, 2048 - 216 + 1);
             ExtendedFileEntry read;
             ReadFromDisc(read, sector);
         }},
        {"aed_ad_length_overflow",
         [] {
             AllocationExtentDescriptor aed(1);
             std::vector<std::uint8_t> sector = Sector(aed);
             // The descriptors start at byte 24, so a length of a whole block runs 24 bytes past
             // it.
             PutLe32(sector, 20, 2048);
             AllocationExtentDescriptor read(1);
             UnpackInto(read, sector);
         }},
        {"sbd_byte_count_overflow",
         [] {
             SpaceBitmapDescriptor sbd;
             std::vector<std::uint8_t> sector = Sector(sbd);
             PutLe32(sector, 20, 0xFFFFFFFFu);
             SpaceBitmapDescriptor read;
             ReadInto(read, sector);
         }},
        {"sparing_table_entries_past_sector",
         [] {
             SparingTable table;
             std::vector<std::uint8_t> sector = Sector(table);
             // Both bytes of the entry count are set, which claims 65535 entries.
             sector[48] = 0xFF;
             sector[49] = 0xFF;
             SparingTable read;
             UnpackInto(read, sector);
         }},
        {"vat1_shorter_than_fixed_part",
         [] {
             std::vector<std::uint8_t> file(20, 0);
             Udf1VirtualAllocationTable read(20);
             UnpackInto(read, file);
         }},
        {"vat2_shorter_than_header",
         [] {
             Udf2VirtualAllocationTable vat(152);
             std::vector<std::uint8_t> file = PackBytes(vat);
             // The header now claims 255 bytes or more in a file of 152.
             file[0] = 0xFF;
             Udf2VirtualAllocationTable read(152);
             ReadInto(read, file);
         }},
        {"vat2_length_past_file",
         [] {
             Udf2VirtualAllocationTable vat(152);
             std::vector<std::uint8_t> file = PackBytes(vat);
             // The size passed in is wrong this time and the bytes are sound: the table must not
             // trust a file size that its cursor cannot supply.
             Udf2VirtualAllocationTable read(0xFFFFFFF0u);
             UnpackInto(read, file);
         }},
        {"fid_implementation_use_past_directory",
         [] {
             FileIdentifierDescriptor fid;
             std::vector<std::uint8_t> bytes = PackBytes(fid);
             // The implementation use would be 65535 bytes long, behind a descriptor that ends a
             // few bytes later.
             bytes[36] = 0xFF;
             bytes[37] = 0xFF;
             FileIdentifierDescriptor read;
             ReadInto(read, bytes);
         }},
        {"ea_zero_attribute_length",
         [] {
             ExtendedAttributesSpace space(0x0150);
             ImplementationUseExtendedAttribute attribute("*UDF FreeEASpace");
             space.mImplementationAttributes.resize(1);
             // The space refers to the attribute by pointer, so the attribute has to live until
             // the space is packed.
             space.mImplementationAttributes[0].SetTarget(&attribute);
             std::vector<std::uint8_t> area = PackBytes(space);
             // The first attribute starts behind the 24-byte header and has its length 8 bytes in.
             // With a length of 0 a walk would step by nothing and meet the same attribute
             // forever.
             PutLe32(area, 24 + 8, 0);
             FindImplementationUseAttributes(area);
         }},
        {"ea_attribute_past_area",
         [] {
             ExtendedAttributesSpace space(0x0201);
             ImplementationUseExtendedAttribute attribute("*UDF FreeEASpace");
             space.mImplementationAttributes.resize(1);
             space.mImplementationAttributes[0].SetTarget(&attribute);
             std::vector<std::uint8_t> area = PackBytes(space);
             PutLe32(area, 24 + 8, 0x7FFFFFFFu);
             FindImplementationUseAttributes(area);
         }},
        {"lvd_map_count_past_block_on_disc",
         [] {
             LogicalVolumeDescriptor lvd;
             std::vector<std::uint8_t> sector = Sector(lvd);
             // 100000 maps of at least 6 bytes are 600000 bytes, which the stream could supply.
             PutLe32(sector, 268, 100000);
             LogicalVolumeDescriptor read;
             ReadFromDisc(read, sector);
         }},
        {"lvd_maps_past_block_on_disc",
         [] {
             LogicalVolumeDescriptor lvd;
             lvd.mPartitionMaps.resize(26); // 26 maps of 64 bytes: 1664 bytes behind the 440
             for (PartitionMap& map : lvd.mPartitionMaps) {
                 map.mPartitionMapType.SetValue(2);
                 map.mType2PartitionMap.mPartitionTypeIdentifier.mHeader.mIdentifier =
                     "*UDF Virtual Partition";
             }
             // The packed bytes are used directly because 440 + 1664 = 2104 bytes are more than
             // the one-block helper can hold.
             std::vector<std::uint8_t> bytes = PackBytes(lvd);
             LogicalVolumeDescriptor read;
             ReadFromDisc(read, bytes);
         }},
        {"lvid_partitions_past_block_on_disc",
         [] {
             LogicalVolumeIntegrityDescriptor lvid;
             std::vector<std::uint8_t> sector = Sector(lvid);
             // 126 + 8 * 241 = 2054 is just past the block; 240 partitions would end at 2046.
             PutLe32(sector, 72, 241); // 126 + 8 * 241 bytes
             LogicalVolumeIntegrityDescriptor read;
             ReadFromDisc(read, sector);
         }},
        {"usd_extents_past_block_on_disc",
         [] {
             UnallocatedSpaceDescriptor usd;
             std::vector<std::uint8_t> sector = Sector(usd);
             PutLe32(sector, 20, 100000);
             UnallocatedSpaceDescriptor read;
             ReadFromDisc(read, sector);
         }},
        {"fe_long_ads_past_block_on_disc",
         [] {
             FileEntry fe;
             fe.InitDefaults(5);
             fe.mIcbTag.mFlags.mDescriptorType.SetValue(1);
             std::vector<std::uint8_t> sector = Sector(fe);
             // Type 1 selects the long descriptors of 16 bytes; 50000 of them take 800000 bytes.
             PutLe32(sector, 172, 16 * 50000);
             FileEntry read;
             ReadFromDisc(read, sector);
         }},
        {"efe_embedded_past_block_on_disc",
         [] {
             ExtendedFileEntry efe(5u);
             efe.mIcbTag.mFlags.mDescriptorType.SetValue(3);
             // The same single byte too many as in the embedded case above, but claimed by the
             // information length instead of the descriptor length.
             efe.mInformationLength.SetValue(2048 - 216 + 1);
             std::vector<std::uint8_t> sector = Sector(efe);
             ExtendedFileEntry read;
             ReadFromDisc(read, sector);
         }},
        {"fe_ea_past_block_on_disc",
         [] {
             FileEntry fe;
             fe.InitDefaults(5);
             std::vector<std::uint8_t> sector = Sector(fe);
             PutLe32(sector, 168, 100000);
             FileEntry read;
             ReadFromDisc(read, sector);
         }},
        {"aed_ads_past_block_on_disc",
         [] {
             AllocationExtentDescriptor aed(0);
             std::vector<std::uint8_t> sector = Sector(aed);
             // Passing 0 selects the short descriptors of 8 bytes, so this length claims 100000 of
             // them.
             PutLe32(sector, 20, 8 * 100000);
             AllocationExtentDescriptor read(0);
             ReadFromDisc(read, sector);
         }},
    };
    for (const Case& c : cases) {
        try {
            c.take();
            ADD_FAILURE() << c.name << " was taken";
        } catch (const bitpacker::OutOfBounds& e) {
            // The text reaches clients: it names the source file, not the build machine's folders.
            EXPECT_EQ(std::string(e.what()).find('/'), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// The information length says how many bytes are embedded, and the descriptor length of the same
// entry may say something else. Each case plants such a difference, reads the entry and packs it
// again.
TEST(UdfBounds, EmbeddedDataPackWithTheLengthTheyHold)
{
    // Entries whose recorded length of the embedded area differs from the bytes they hold; the packed
    // entry records the bytes it carries, and reads back to the same data.
    struct Case
    {
        const char* name;
        bool extended;
        std::uint32_t held;
        std::uint32_t recorded;
    };
    // The recorded length of 1832 is 2048 - 216, the most that still ends inside the block.
    const Case cases[] = {
        {"fe_longer_recorded", false, 60, 100},
        {"fe_shorter_recorded", false, 60, 0},
        {"efe_longer_recorded", true, 300, 1832},
        {"fe_empty", false, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FileEntryLayout> entry;
        if (c.extended)
            entry = std::make_unique<ExtendedFileEntry>(5u);
        else {
            auto fe = std::make_unique<FileEntry>();
            fe->InitDefaults(5);
            entry = std::move(fe);
        }
        // The descriptor length is the last field of the fixed part in both kinds of entry, which
        // is why the test can reach it at fixed - 4: byte 172 or byte 212.
        const std::uint64_t fixed = c.extended ? 216 : 176;
        entry->mIcbTag.mFlags.mDescriptorType.SetValue(3);
        entry->mInformationLength.SetValue(c.held);
        entry->mInternalData.resize(c.held);
        for (std::uint32_t i = 0; i < c.held; ++i)
            entry->mInternalData[i].SetValue((i * 7 + 1) & 0xFFu);
        std::vector<std::uint8_t> sector = Sector(*entry);
        // Written after packing, because packing would record the true length.
        PutLe32(sector, fixed - 4, c.recorded);

        // As taken from the disc: the recorded length stands until the entry is packed again.
        std::unique_ptr<FileEntryLayout> read;
        if (c.extended)
            read = std::make_unique<ExtendedFileEntry>(std::span<const std::uint8_t>(sector));
        else
            read = std::make_unique<FileEntry>(std::span<const std::uint8_t>(sector));
        // The number of data bytes follows the information length, not the recorded one: 60 bytes
        // even where 100 or 0 are recorded.
        ASSERT_EQ(read->mInternalData.size(), c.held);
        const std::vector<std::uint8_t> packed = PackBytes(*read);
        ASSERT_EQ(packed.size(), fixed + c.held);
        // Joins four bytes, low byte first. The top byte is made unsigned before the shift, since
        // shifting it as an int could reach the sign bit.
        const std::uint32_t lad = packed[fixed - 4] | packed[fixed - 3] << 8 | packed[fixed - 2] << 16 |
                                  static_cast<std::uint32_t>(packed[fixed - 1]) << 24;
        EXPECT_EQ(lad, c.held);
        EXPECT_TRUE(std::equal(packed.begin() + fixed, packed.end(), sector.begin() + fixed));
    }
}

TEST(UdfBounds, CountsThatFitAreTaken)
{
    LogicalVolumeDescriptor lvd;
    // Default maps take 6 bytes each, so 440 + 268 * 6 = 2048 fills the block to its last byte.
    lvd.mPartitionMaps.resize(268);
    std::vector<std::uint8_t> sector = Sector(lvd);
    LogicalVolumeDescriptor read(sector);
    EXPECT_EQ(read.mPartitionMaps.size(), 268u);

    UnallocatedSpaceDescriptor usd;
    usd.mUsdAllocationDescriptors.resize(253);
    std::vector<std::uint8_t> usdSector = Sector(usd);
    UnallocatedSpaceDescriptor usdRead;
    bitpacker::ConstBitPtr cursor(usdSector);
    usdRead.Unpack(cursor);
    EXPECT_EQ(usdRead.mUsdAllocationDescriptors.size(), 253u);

    // The largest tables that still end inside the block, read from a stream that goes on.
    LogicalVolumeDescriptor maps;
    // 440 + 25 * 64 = 2040; a 26th map is refused in the test above.
    maps.mPartitionMaps.resize(25);
    for (PartitionMap& map : maps.mPartitionMaps) {
        map.mPartitionMapType.SetValue(2);
        map.mType2PartitionMap.mPartitionTypeIdentifier.mHeader.mIdentifier = "*UDF Virtual Partition";
    }
    LogicalVolumeDescriptor mapsRead;
    ReadFromDisc(mapsRead, Sector(maps));
    EXPECT_EQ(mapsRead.mPartitionMaps.size(), 25u);
    // The kind of the last map shows that it was read from its own bytes and not merely counted.
    EXPECT_EQ(mapsRead.mPartitionMaps[24].GetKind(), PartitionMap::Kind::Virtual);

    LogicalVolumeIntegrityDescriptor lvid;
    // Both tables share one partition count, so they are given the same size.
    lvid.mFreeSpace.resize(240);
    lvid.mPartitionSize.resize(240);
    LogicalVolumeIntegrityDescriptor lvidRead;
    ReadFromDisc(lvidRead, Sector(lvid));
    EXPECT_EQ(lvidRead.mPartitionSize.size(), 240u);

    ExtendedFileEntry efe(5u);
    efe.mIcbTag.mFlags.mDescriptorType.SetValue(3);
    // Exactly the room left behind the 216 fixed bytes; one more is refused above.
    efe.mInformationLength.SetValue(2048 - 216);
    efe.mInternalData.resize(2048 - 216);
    ExtendedFileEntry efeRead;
    ReadFromDisc(efeRead, Sector(efe));
    EXPECT_EQ(efeRead.mInternalData.size(), 2048u - 216);

    AllocationExtentDescriptor aed(1);
    // The length is 2024, which with the 24 fixed bytes ends at 2048. It holds 126 long
    // descriptors and half of another.
    aed.mLengthOfAllocationDescriptors.SetValue(16 * 126 + 8); // the remainder is not taken
    aed.mLongAllocationDescriptors.resize(126);
    std::vector<std::uint8_t> aedSector = Sector(aed);
    AllocationExtentDescriptor aedRead(1);
    ReadFromDisc(aedRead, aedSector);
    EXPECT_EQ(aedRead.mLongAllocationDescriptors.size(), 126u);
}
