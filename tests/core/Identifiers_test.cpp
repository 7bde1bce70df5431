/*
 * Compares the constants of core/Identifiers.h with full literal copies of their expected values,
 * so a change of even one character fails a test. The tests only read, share no state and need no
 * order among themselves.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/Identifiers.h"

namespace {

TEST(IdentifiersTest, IdentificationTexts)
{
    // Wrapping the constant in a string makes the comparison go by characters; EXPECT_EQ on two
    // plain character pointers would compare addresses.
    EXPECT_EQ(std::string(DefaultImplementationIdentifier), "*Tovin Solutions");
    EXPECT_EQ(std::string(DefaultApplicationIdentifier), "*Tovin Solutions");
    // Both fit the 23-byte identifier field of an entity identifier.
    EXPECT_EQ(std::strlen(DefaultImplementationIdentifier), 16u);
    // The asterisk counts too: 1 + 5 for "Tovin" + 1 space + 9 for "Solutions" gives 16.
    EXPECT_EQ(std::strlen(DefaultApplicationIdentifier), 16u);
    EXPECT_EQ(std::u16string(DefaultFileSetIdentifier), u"Tovin UDF");
    EXPECT_EQ(std::u16string(DefaultLVInfo1), u"Tovin Solutions");
    EXPECT_EQ(std::u16string(DefaultLVInfo3), u"2.0");
    const std::u16string info2 = DefaultLVInfo2; // empty, not absent
    EXPECT_TRUE(info2.empty());
}

TEST(IdentifiersTest, EntityIdentifiers)
{
    const std::pair<const char*, const char*> expected[] = {
        {NSR02Identifier, "+NSR02"},
        {NSR03Identifier, "+NSR03"},
        {OstaCompressedUnicode, "OSTA Compressed Unicode"},
        {OstaUdfCompliant, "*OSTA UDF Compliant"},
        {UdfLVInfo, "*UDF LV Info"},
        {UdfVirtualPartition, "*UDF Virtual Partition"},
        {UdfSparablePartition, "*UDF Sparable Partition"},
        {UdfMetadataPartition, "*UDF Metadata Partition"},
        {UdfSparingTable, "*UDF Sparing Table"},
        {UdfVirtualAllocTbl, "*UDF Virtual Alloc Tbl"},
        {UdfNonAllocatableSpace, "*UDF Non-Allocatable Space"},
        {UdfFreeEASpace, "*UDF FreeEASpace"},
        {UdfDvdCgmsInfo, "*UDF DVD CGMS Info"},
    };
    for (const auto& [value, text] : expected)
        EXPECT_STREQ(value, text);
}

TEST(IdentifiersTest, JobDescriptionNames)
{
    const std::pair<const char16_t*, const char16_t*> expected[] = {
        {JobSourceSection, u"//source"},        {JobIsoSection, u"//ISO"},
        {JobOutputSection, u"//output"},        {JobSourcePath, u"source_path"},
        {JobBurnMethod, u"burn_method"},        {JobFormatFlags, u"format_flags"},
        {JobPlaybackRegion, u"playbackregion"}, {JobSourceLayerZeroBlocks, u"source_layer_zero_blocks"},
        {JobProduction, u"production"},         {JobSimulateWrite, u"simulate_write"},
    };
    // EXPECT_STREQ has no form for char16_t text, so both sides become strings here, unlike in the
    // test above.
    for (const auto& [value, text] : expected)
        EXPECT_EQ(std::u16string(value), std::u16string(text));
}

TEST(IdentifiersTest, DumpLineEndAndDates)
{
    EXPECT_EQ(std::string(DumpLineEnd), "\n");
    // Both limits equal a default-made Date, which is 1 January of year 1, so the value alone
    // cannot tell an overflow from an underflow.
    EXPECT_TRUE(OverflowDate == Date());
    EXPECT_TRUE(UnderflowDate == Date());
    EXPECT_TRUE(OverflowDate == UnderflowDate);
    EXPECT_EQ(OverflowDate.GetDay(), 1);
    EXPECT_EQ(OverflowDate.GetMonth(), 1);
    EXPECT_EQ(OverflowDate.GetYear(), 1);
}

TEST(IdentifiersTest, AudioLibraryHolderStartsEmpty)
{
    // The holder is not created here, so this passes only if nothing that ran earlier in the
    // process has filled it.
    EXPECT_TRUE(AudioLibrary.IsNull());
    EXPECT_EQ(AudioLibrary.UseCount(), 0u);
}

} // namespace
