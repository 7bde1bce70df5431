// File-level records: ICB tags, file entries with their tails, file identifiers, path components
// and extended attributes.
#include "formats/UDF/UdfBitPacker.h"
#include "formats/UdfTestSupport.h"

#include <gtest/gtest.h>

using namespace UdfBitPacker;
using namespace udftest;

TEST(IcbTag, FlagsWordBitOrder)
{
    IcbTag tag;
    EXPECT_EQ(PackBytes(tag), std::vector<std::uint8_t>(20, 0));
    tag.InitDefaults(5);
    EXPECT_EQ(PackBytes(tag), Bytes({0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0x20, 0x00}));

    IcbTag flags;
    flags.mFlags.mDescriptorType.SetValue(3);
    flags.mFlags.mContiguous.SetValue(true);
    EXPECT_EQ(Slice(PackBytes(flags), 18, 2), Bytes({0x03, 0x02}));

    std::vector<std::uint8_t> ones(20, 0);
    ones[18] = ones[19] = 0xFF;
    IcbTag read;
    bitpacker::ConstBitPtr cursor(ones);
    read.Unpack(cursor);
    EXPECT_EQ(read.mFlags.mDescriptorType.GetValue(), 7u);
    EXPECT_TRUE(read.mFlags.mSticky.GetValue());
    IcbTag copy;
    copy = read;
    EXPECT_EQ(Slice(PackBytes(copy), 18, 2), Bytes({0xFF, 0x3F}));
    EXPECT_EQ(DetailOf([&] { copy.mStrategyParameter.resize(3); }),
              "bitpacker::BitFieldArray::resize() argument out of range");
}

TEST(FileEntry, InitDefaultsAndFixedParts)
{
    FileEntry fe;
    ExtendedFileEntry efe;
    EXPECT_EQ(PackBytes(fe).size(), 176u);
    EXPECT_EQ(PackBytes(efe).size(), 216u);

    fe.mLongAllocationDescriptors.resize(3);
    fe.mLongAllocationDescriptors[2].mExtentLength.mValue.SetValue(99);
    fe.mLengthOfAllocationDescriptors.SetValue(123);
    fe.InitDefaults(5);
    efe.InitDefaults(5);
    std::vector<std::uint8_t> bytes = PackBytes(fe);
    EXPECT_EQ(Le16(bytes, 0), 261u);
    EXPECT_EQ(Slice(bytes, 36, 12),
              Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0}));
    EXPECT_EQ(Le32(bytes, 108), 1u);
    EXPECT_EQ(Slice(bytes, 16, 20), PackBytes(fe.mIcbTag));
    EXPECT_EQ(fe.mLongAllocationDescriptors.size(), 3u);
    EXPECT_EQ(fe.mLongAllocationDescriptors[2].mExtentLength.mValue.GetValue(), 0u);
    EXPECT_EQ(fe.mLengthOfAllocationDescriptors.GetValue(), 123u);
    std::vector<std::uint8_t> extended = PackBytes(efe);
    EXPECT_EQ(Le16(extended, 0), 266u);
    EXPECT_EQ(Le32(extended, 128), 1u);
}

TEST(FileEntry, TailFollowsTheDescriptorType)
{
    struct Case
    {
        unsigned type;
        unsigned adLength;
        std::uint64_t informationLength;
        std::size_t tailBytes;
    };
    const Case cases[] = {
        {0, 20, 0, 16},   // two short descriptors, 4 bytes left unread
        {1, 40, 0, 32},   // two long descriptors
        {3, 100, 60, 60}, // embedded data follow the information length
        {2, 64, 0, 0},    // nothing follows
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> block(2048, 0);
        FileEntry written;
        written.InitDefaults(5);
        written.mIcbTag.mFlags.mDescriptorType.SetValue(c.type);
        written.mInformationLength.SetValue(c.informationLength);
        written.mLengthOfAllocationDescriptors.SetValue(c.adLength);
        std::vector<std::uint8_t> head = PackBytes(written);
        std::copy(head.begin(), head.end(), block.begin());
        for (std::size_t i = 176; i < 176 + 100; ++i)
            block[i] = static_cast<std::uint8_t>(i);
        FileEntry read(block);
        EXPECT_EQ(read.BitSize() / 8, 176 + c.tailBytes) << c.type;
        // The tail bytes are new to the tag, which packs a fresh CRC over them. Embedded data pack
        // with the length of the area they fill, whatever length the block recorded.
        std::vector<std::uint8_t> expected = block;
        if (c.type == 3)
            for (int i = 0; i < 4; ++i)
                expected[172 + i] = static_cast<std::uint8_t>(c.tailBytes >> (8 * i));
        EXPECT_EQ(Slice(PackBytes(read), 16, 160 + c.tailBytes), Slice(expected, 16, 160 + c.tailBytes))
            << c.type;
    }
}

TEST(FileEntry, ExtendedAttributeLengthFollowsTheArea)
{
    ExtendedFileEntry efe(5u);
    ExtendedAttributesSpace space(0x0201);
    efe.mExtendedAttributes.mEASpacePtr.SetTarget(&space);
    efe.mExtendedAttributes.mPadding.resize(16);
    std::vector<std::uint8_t> bytes = PackBytes(efe);
    EXPECT_EQ(Le32(bytes, 208), 40u);
    EXPECT_EQ(bytes.size(), 256u);
    EXPECT_EQ(Le16(bytes, 216), 262u);
}

TEST(FileIdentifierDescriptor, LengthsAndPadding)
{
    struct Case
    {
        const char* name;
        unsigned implementationUse;
        std::size_t bytes;
    };
    const Case cases[] = {{"", 0, 40}, {"abc", 0, 44}, {"ab", 0, 44}, {"abc", 2, 44}, {"abcd", 0, 44}};
    for (const Case& c : cases) {
        FileIdentifierDescriptor fid;
        const std::string name = c.name;
        if (!name.empty()) {
            fid.mFileID.SetLength(static_cast<std::uint32_t>(name.size() + 1));
            fid.mFileID.mString = name;
        }
        fid.mImplementationUse.resize(c.implementationUse);
        EXPECT_EQ(fid.mLengthOfImplementationUse.GetValue(), c.implementationUse);
        std::vector<std::uint8_t> bytes = PackBytes(fid);
        EXPECT_EQ(bytes.size(), c.bytes) << c.name;
        EXPECT_EQ(bytes[19], name.empty() ? 0u : name.size() + 1) << c.name;
        EXPECT_EQ(Le16(bytes, 16), 1u);
    }

    FileIdentifierDescriptor flags;
    flags.mDirectory.SetValue(1);
    flags.mExistence.SetValue(1);
    EXPECT_EQ(PackBytes(flags)[18], 0x03);
    FileIdentifierDescriptor parent;
    parent.mParent.SetValue(1);
    EXPECT_EQ(PackBytes(parent)[18], 0x08);
}

TEST(FileIdentifierDescriptor, ConsecutiveDescriptorsReadBackToBack)
{
    MemoryStream directory;
    const char* names[] = {"", "a", "file.txt", "longer name"};
    for (const char* name : names) {
        FileIdentifierDescriptor fid;
        if (*name != 0) {
            fid.mFileID.SetLength(static_cast<std::uint32_t>(std::strlen(name) + 1));
            fid.mFileID.mString = name;
        }
        WriteBitField(fid, directory);
    }
    std::uint64_t position = 0;
    for (const char* name : names) {
        FileIdentifierDescriptor fid;
        fid.Read(directory, position);
        EXPECT_EQ(fid.mDescriptorTag.mTagIdentifier.GetValue(), 257u);
        EXPECT_EQ(fid.mFileID.mString.GetText(), name);
        EXPECT_TRUE(fid.mDescriptorTag.CheckDescriptorCrc()) << name;
        EXPECT_EQ(position % 32, 0u);
        EXPECT_EQ(directory.readPosition * 8, position);
        std::vector<FileIdentifierDescriptor> kept;
        kept.push_back(fid);
        EXPECT_EQ(PackBytes(kept.back()), PackBytes(fid));
    }
}

TEST(PathComponent, IdentifierLength)
{
    PathComponent component;
    EXPECT_EQ(PackBytes(component), Bytes({2, 0, 0, 0}));
    component.mComponentID.SetLength(4);
    component.mComponentID.mString = "abc";
    std::vector<std::uint8_t> bytes = PackBytes(component);
    EXPECT_EQ(bytes, Bytes({2, 4, 0, 0, 8, 'a', 'b', 'c'}));

    std::vector<std::uint8_t> empty = Bytes({5, 0, 0, 0, 0xAA});
    PathComponent read;
    bitpacker::ConstBitPtr cursor(empty);
    read.Unpack(cursor);
    EXPECT_EQ(read.BitSize(), 32u);
    EXPECT_EQ(read.mComponentType.GetValue(), 5u);
}

TEST(ExtendedAttributes, SpaceLocationsAndLengths)
{
    for (std::uint32_t revision : {0x0150u, 0x0201u}) {
        ExtendedAttributesSpace empty(revision);
        std::vector<std::uint8_t> bytes = PackBytes(empty);
        ASSERT_EQ(bytes.size(), 24u);
        const std::uint32_t none = revision < 0x0200 ? 24u : 0xFFFFFFFFu;
        EXPECT_EQ(Le32(bytes, 16), none);
        EXPECT_EQ(Le32(bytes, 20), none);
    }

    ExtendedAttributesSpace space(0x0150);
    CgmsEAImpUse cgms;
    cgms.mCgmsInformation.SetValue(0x30);
    FreeEASpaceImpUse free;
    free.mFreeSpace.resize(2);
    ImplementationUseExtendedAttribute cgmsAttribute("*UDF DVD CGMS Info");
    ImplementationUseExtendedAttribute freeAttribute("*UDF FreeEASpace");
    cgmsAttribute.mImpUse.SetTarget(&cgms);
    freeAttribute.mImpUse.SetTarget(&free);
    space.mImplementationAttributes.resize(2);
    space.mImplementationAttributes[0].SetTarget(&cgmsAttribute);
    space.mImplementationAttributes[1].SetTarget(&freeAttribute);
    std::vector<std::uint8_t> bytes = PackBytes(space);
    ASSERT_EQ(bytes.size(), 132u);
    EXPECT_EQ(Le32(bytes, 16), 24u);
    EXPECT_EQ(Le32(bytes, 20), 132u);
    EXPECT_EQ(Le32(bytes, 24 + 8), 56u);
    EXPECT_EQ(Le32(bytes, 24 + 12), 8u);
    EXPECT_EQ(Le32(bytes, 80 + 8), 52u);
    EXPECT_EQ(Le32(bytes, 80 + 12), 4u);
    unsigned sum = 0;
    for (int i = 0; i < 48; ++i)
        sum += bytes[24 + i];
    EXPECT_EQ(Le16(bytes, 24 + 48), sum);
    EXPECT_EQ(bytes[24 + 50], 0x30);

    // An attribute in the file system list moves the implementation attributes behind it.
    ImplementationUseExtendedAttribute first("*UDF FreeEASpace");
    space.mFileSystemAttributes.resize(1);
    space.mFileSystemAttributes[0].SetTarget(&first);
    EXPECT_EQ(Le32(PackBytes(space), 16), 24u + 52u);
    space.mFileSystemAttributes.resize(0);

    // The reader finds both attributes again, and the copy-management content behind its head.
    EXPECT_EQ(FindImplementationUseAttributes(bytes), (std::vector<std::size_t>{24, 80}));
    CgmsEAImpUse read(std::span<const std::uint8_t>(bytes).subspan(24 + 50));
    EXPECT_EQ(read.mCgmsInformation.GetValue(), 0x30u);

    ImplementationUseExtendedAttribute bare("*UDF FreeEASpace");
    std::vector<std::uint8_t> bareBytes = PackBytes(bare);
    EXPECT_EQ(bareBytes.size(), 52u);
    EXPECT_EQ(Le32(bareBytes, 12), 2u);
    EXPECT_EQ(Le32(bareBytes, 8), 52u);
    const unsigned checksum = Le16(bareBytes, 48);
    bare.mImplementationIdentifier.mHeader.mIdentifier = "*UDF FreeEASpacf";
    EXPECT_EQ(Le16(PackBytes(bare), 48), checksum + 1);
}

TEST(ExtendedAttributes, AreaPaddingAndBytesBuiltSpaces)
{
    std::vector<std::uint8_t> area(100, 0x5A);
    ExtendedAttributesPtr raw;
    raw.SetFixedSize(100);
    bitpacker::ConstBitPtr cursor(area);
    raw.Unpack(cursor);
    EXPECT_EQ(raw.mPadding.size(), 100u);

    ExtendedAttributesSpace fromBytes(std::span<const std::uint8_t>(area).first(24));
    EXPECT_EQ(fromBytes.mImplementationAttributes.size(), 0u);
    EXPECT_EQ(DetailOf([&] { fromBytes.mImplementationAttributes.resize(2); }),
              "can't resize a fixed-sized bitpacker::BitFieldArray");

    std::vector<std::uint8_t> none;
    FreeEASpaceImpUse free;
    bitpacker::ConstBitPtr empty(none);
    free.Unpack(empty);
    EXPECT_EQ(free.mFreeSpace.size(), 0u);
}
