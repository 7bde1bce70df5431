// What every descriptor packs to when built with its defaults.
#include "formats/UDF/UdfBitPacker.h"
#include "formats/UdfTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace UdfBitPacker;
using namespace udftest;

namespace {

struct DefaultCase
{
    const char* name;
    std::function<std::unique_ptr<bitpacker::BitPacker>()> make;
    std::size_t bytes;
    int tagIdentifier; // -1: the record has no tag
};

template <class R, class... A> std::function<std::unique_ptr<bitpacker::BitPacker>()> Make(A... args)
{
    return [=] { return std::unique_ptr<bitpacker::BitPacker>(new R(args...)); };
}

} // namespace

TEST(UdfDefaults, SizesAndTags)
{
    const DefaultCase cases[] = {
        {"AVDP", Make<AnchorVolumeDescriptorPointer>(), 512, 2},
        {"PVD", Make<PrimaryVolumeDescriptor>(), 512, 1},
        {"TD", Make<TerminatingDescriptor>(), 512, 8},
        {"IUVD", Make<ImplementationUseVolumeDescriptor>(), 512, 4},
        {"PD", Make<PartitionDescriptor>(), 512, 5},
        {"USD", Make<UnallocatedSpaceDescriptor>(), 24, 7},
        {"LVD", Make<LogicalVolumeDescriptor>(), 440, 6},
        {"LVID", Make<LogicalVolumeIntegrityDescriptor>(), 126, 9},
        {"Sparing", Make<SparingTable>(), 56, 0},
        {"FSD", Make<FileSetDescriptor>(), 512, 256},
        {"FID", Make<FileIdentifierDescriptor>(), 40, 257},
        {"AED", Make<AllocationExtentDescriptor>(0u), 24, 258},
        {"SBD", Make<SpaceBitmapDescriptor>(), 24, 264},
        {"EA space", Make<ExtendedAttributesSpace>(0x0201u), 24, 262},
        {"FE", Make<FileEntry>(), 176, -1},
        {"EFE", Make<ExtendedFileEntry>(), 216, -1},
        {"VAT 1.50", Make<Udf1VirtualAllocationTable>(36u), 36, -1},
        {"VAT 2.00", Make<Udf2VirtualAllocationTable>(152u), 152, -1},
        {"ICB tag", Make<IcbTag>(), 20, -1},
        {"BEA01", Make<BeginningExtendedAreaDescriptor>(), 2048, -1},
        {"RSAT", Make<SD_RSAT>(), 6144, -1},
        {"Path component", Make<PathComponent>(), 4, -1},
    };
    for (const DefaultCase& c : cases) {
        auto record = c.make();
        std::vector<std::uint8_t> bytes = PackBytes(*record);
        EXPECT_EQ(bytes.size(), c.bytes) << c.name;
        if (c.tagIdentifier >= 0 && bytes.size() >= 16) {
            EXPECT_EQ(Le16(bytes, 0), static_cast<unsigned>(c.tagIdentifier)) << c.name;
            EXPECT_EQ(Le16(bytes, 10), bytes.size() - 16) << c.name;
            EXPECT_EQ(Le16(bytes, 8), Crc16(bytes.data() + 16, bytes.size() - 16)) << c.name;
        }
    }
}

TEST(UdfDefaults, RecognitionSequence)
{
    NSR03Descriptor nsr03;
    std::vector<std::uint8_t> bytes = PackBytes(nsr03);
    ASSERT_EQ(bytes.size(), 2048u);
    EXPECT_EQ(Slice(bytes, 0, 7), Bytes({0, 'N', 'S', 'R', '0', '3', 1}));
    EXPECT_EQ(Slice(bytes, 7, 2041), std::vector<std::uint8_t>(2041, 0));
    BeginningExtendedAreaDescriptor bea;
    NSR02Descriptor nsr02;
    TerminatingExtendedAreaDescriptor tea;
    const std::pair<bitpacker::BitPacker*, const char*> others[] = {
        {&bea, "BEA01"}, {&nsr02, "NSR02"}, {&tea, "TEA01"}};
    for (const auto& [vsd, identifier] : others) {
        std::vector<std::uint8_t> other = PackBytes(*vsd);
        EXPECT_EQ(std::string(other.begin() + 1, other.begin() + 6), identifier);
        EXPECT_EQ(Slice(other, 6, 2042), Slice(bytes, 6, 2042));
    }

    // Packed behind 100 bytes, the record is still 2048 bytes long.
    std::vector<std::uint8_t> buffer(100 + 2048 + 8, 0xEE);
    bitpacker::BitPtr cursor(buffer, 100 * 8);
    nsr03.Pack(cursor);
    EXPECT_EQ(cursor.GetBytePointer() - buffer.data(), 2148);

    // Reading accepts any identifier.
    std::vector<std::uint8_t> iso = bytes;
    std::copy_n("CD001", 5, iso.begin() + 1);
    NSR02Descriptor read;
    bitpacker::ConstBitPtr in(iso);
    read.Unpack(in);
    EXPECT_EQ(read.mStandardIdentifier.GetText(), "CD001");
    EXPECT_EQ(ValidationText(read), "");
}

TEST(UdfDefaults, VolumeDescriptorFields)
{
    PrimaryVolumeDescriptor pvd;
    std::vector<std::uint8_t> bytes = PackBytes(pvd);
    EXPECT_EQ(Slice(bytes, 56, 16), Bytes({1, 0, 1, 0, 2, 0, 2, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(Slice(bytes, 484, 6), std::vector<std::uint8_t>(6, 0));
    EXPECT_EQ(std::string(bytes.begin() + 201, bytes.begin() + 224), "OSTA Compressed Unicode");

    bytes[60] = 3; // interchange level 3 is kept from the buffer
    PrimaryVolumeDescriptor read(bytes);
    EXPECT_EQ(read.mInterchangeLevel.GetValue(), 3u);

    PartitionDescriptor pd;
    std::vector<std::uint8_t> pdBytes = PackBytes(pd);
    EXPECT_EQ(Le16(pdBytes, 20), 1u);
    EXPECT_EQ(Le32(pdBytes, 184), 3u);
    EXPECT_EQ(Slice(pdBytes, 228, 128), std::vector<std::uint8_t>(128, 0));

    FileSetDescriptor fsd;
    std::vector<std::uint8_t> fsdBytes = PackBytes(fsd);
    EXPECT_EQ(Slice(fsdBytes, 28, 12), Bytes({3, 0, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(std::string(fsdBytes.begin() + 417, fsdBytes.begin() + 436), "*OSTA UDF Compliant");
    fsd.mInterchangeLevel.SetValue(0);
    EXPECT_EQ(ValidationText(fsd), "BitPacker: mYear validation failed\nBitPacker: mMonth validation "
                                   "failed\nBitPacker: mDay validation failed\n");
}

TEST(UdfDefaults, AnchorValidatesSequenceLengths)
{
    struct Case
    {
        unsigned main, reserve;
        const char* report;
    };
    const Case cases[] = {
        {0, 0,
         "BitPacker: mMainVolumeDescriptorSequenceExtent validation failed\n"
         "BitPacker: mReserveVolumeDescriptorSequenceExtent validation failed\n"},
        {15, 16, "BitPacker: mMainVolumeDescriptorSequenceExtent validation failed\n"},
        {32768, 32768, ""},
        {0x40000000, 16, "BitPacker: mExtentLength validation failed\n"},
    };
    for (const Case& c : cases) {
        AnchorVolumeDescriptorPointer anchor;
        anchor.mMainVolumeDescriptorSequenceExtent.mExtentLength.SetValue(c.main);
        anchor.mReserveVolumeDescriptorSequenceExtent.mExtentLength.SetValue(c.reserve);
        EXPECT_EQ(ValidationText(anchor), c.report) << c.main;
    }
}

TEST(UdfDefaults, ReservedSpaceTable)
{
    SD_RSAT rsat;
    std::vector<std::uint8_t> bytes = PackBytes(rsat);
    EXPECT_EQ(Slice(bytes, 0, 20),
              Bytes({'R', 'S', 'A', 'T', 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00, 0x0F, 0x80}));
    EXPECT_EQ(Slice(bytes, 20, 6124), std::vector<std::uint8_t>(6124, 0));

    rsat.mRSAT_MAPT.mRSAT_ITEM[1].mMSTAT.SetValue(1);
    rsat.mRSAT_MAPT.mRSAT_ITEM[1].mACTUAL_LOC.SetValue(0x123456);
    bytes = PackBytes(rsat);
    EXPECT_EQ(Slice(bytes, 2048, 4), Bytes({0x80, 0x12, 0x34, 0x56}));

    bytes[16] = 0x10; // map start 4096: the layout stays fixed
    bytes[8] = 2;
    bytes[2052] = 0x7F;
    SD_RSAT read;
    MemoryStream stream(bytes);
    std::uint64_t position = 0;
    read.Read(stream, position);
    EXPECT_EQ(position, 6144u * 8);
    EXPECT_EQ(read.mRSAT_MAPT_SA.GetValue(), 4096u);
    EXPECT_EQ(read.mRSAT_MAPT.mRSAT_ITEM[1].mACTUAL_LOC.GetValue(), 0x123456u);
    EXPECT_EQ(read.mRSAT_MAPT.mRSAT_ITEM[2].mMSTAT.GetValue(), 0u);
    EXPECT_EQ(ValidationText(read), "BitPacker: mRSAT_FMT_ID validation failed\n");

    EXPECT_EQ(DetailOf([&] { rsat.mRSAT_MAPT.mRSAT_ITEM.resize(993); }),
              "bitpacker::BitFieldArray::resize() argument out of range");
    EXPECT_EQ(DetailOf([&] { rsat.mRSAT_MAPT.mRSAT_ITEM.resize(991); }),
              "can't resize a fixed-sized bitpacker::BitFieldArray");
    EXPECT_EQ(DetailOf([&] { rsat.mRSAT_MAPT.mRSAT_ITEM.resize(992); }), "");
}
