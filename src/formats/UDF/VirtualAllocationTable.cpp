/*
 * Lays out, fills and checks two virtual allocation table records whose entry count is worked out
 * from the file length. Each constructor stores that length and sets the starting values itself,
 * because SetDefaults is empty in both classes. The count callbacks then subtract the part of the
 * file that is not entries: a constant in one form, the stored header length in the other. The
 * second form therefore refreshes its header length before it is validated or packed.
 */
#include "formats/UDF/VirtualAllocationTable.h"

#include "formats/UDF/RecordSupport.h"

#include <string>

namespace UdfBitPacker {

using namespace bitpacker;

namespace {

// 32 bytes of entity identifier and 4 bytes of previous ICB location.
constexpr std::uint32_t kUdf1FixedBytes = 36;
// 2 + 2 + 128 + 3 * 4 + 4 * 2 bytes: everything DeclareFields lists ahead of the implementation
// use.
constexpr std::uint32_t kUdf2FixedBytes = 152;

// Entries in the bytes of a VAT file behind (1.50: in front of) its fixed part. A file shorter than
// its fixed part is refused instead of giving a wrapped count.
std::uint32_t EntryCount(std::uint32_t length, std::uint32_t fixedBytes)
{
    if (length < fixedBytes)
        BITPACKER_OUT_OF_BOUNDS("UdfBitPacker: VAT shorter than its fixed part");
    // Up to three odd bytes are dropped: 50 bytes with a fixed part of 36 leave 14, which gives 3
    // entries.
    return (length - fixedBytes) / 4;
}

void DumpLength(rt_stream& stream, std::uint32_t level, std::uint32_t length)
{
    PrintIndentedText(stream, level, InvisibleLine("mLength", std::to_string(length)));
}

} // namespace

Udf1VirtualAllocationTable::Udf1VirtualAllocationTable(std::uint32_t length) : mLength(length)
{
    SetWidth(0);
    mEntityIdentifier.SetDefaults();
    mPrevVatIcbLoc.SetValue(0);
}

void Udf1VirtualAllocationTable::DeclareFields(FieldTable& t)
{
    // In this form the entries come first, so their count has to be known before the fields behind
    // them can be located.
    t.Array(mVatEntries, "mVatEntries", {.elementWidth = 32, .memberId = 16},
            CountBy([this] { return EntryCount(mLength, kUdf1FixedBytes); }));
    t.Record(mEntityIdentifier, "mEntityIdentifier");
    t.Field(mPrevVatIcbLoc, "mPrevVatIcbLoc", 32);
}

void Udf1VirtualAllocationTable::Validate(rt_stream& stream)
{
    mEntityIdentifier.Validate(stream);
}

void Udf1VirtualAllocationTable::Dump(rt_stream& stream, std::uint32_t level)
{
    DumpLength(stream, level, mLength);
    BitPacker::Dump(stream, level);
}

Udf2VirtualAllocationTable::Udf2VirtualAllocationTable(std::uint32_t length) : mLength(length)
{
    // These 128 bytes are counted in kUdf2FixedBytes, so the two must change together.
    mLogicalVolumeIdentifier.SetLength(128);
    SetWidth(0);
    mLengthOfImplementationUse.SetValue(0);
    mLogicalVolumeIdentifier.SetDefaults();
    // All ones means that there is no previous table.
    mPrevVatIcbLoc.SetValue(0xFFFFFFFFu);
    mNumberOfFiles.SetValue(0);
    mNumberOfDirectories.SetValue(0);
    UpdateHeaderLength();
}

void Udf2VirtualAllocationTable::DeclareFields(FieldTable& t)
{
    t.Field(mLengthOfHeader, "mLengthOfHeader", 16);
    t.Field(mLengthOfImplementationUse, "mLengthOfImplementationUse", 16);
    t.Record(mLogicalVolumeIdentifier, "mLogicalVolumeIdentifier");
    t.Field(mPrevVatIcbLoc, "mPrevVatIcbLoc", 32);
    t.Field(mNumberOfFiles, "mNumberOfFiles", 32);
    t.Field(mNumberOfDirectories, "mNumberOfDirectories", 32);
    t.Field(mMinimumUdfReadVersion, "mMinimumUdfReadVersion", 16);
    t.Field(mMinimumUdfWriteVersion, "mMinimumUdfWriteVersion", 16);
    t.Field(mMaximumUdfWriteVersion, "mMaximumUdfWriteVersion", 16);
    t.Reserved(m_padding17, "m_padding17", 16);
    t.Array(mImplementationUse, "mImplementationUse", {.elementWidth = 8, .memberId = 17},
            CountIn(mLengthOfImplementationUse));
    // The stored header length includes the implementation use: a 200-byte file with a 160-byte
    // header holds 10 entries.
    t.Array(mVatEntries, "mVatEntries", {.elementWidth = 32, .memberId = 18},
            CountBy([this] { return EntryCount(mLength, mLengthOfHeader.GetValue()); }));
}

void Udf2VirtualAllocationTable::UpdateHeaderLength()
{
    // Implementation use of 8 bytes gives 160. A stale value here would shift the entry count
    // taken from mLength.
    mLengthOfHeader.SetValue(static_cast<unsigned>(kUdf2FixedBytes + ByteSize(mImplementationUse)));
}

void Udf2VirtualAllocationTable::Validate(rt_stream& stream)
{
    UpdateHeaderLength();
    mLogicalVolumeIdentifier.Validate(stream);
}

void Udf2VirtualAllocationTable::Pack(BitPtr& cursor)
{
    UpdateHeaderLength();
    BitPacker::Pack(cursor);
}

void Udf2VirtualAllocationTable::Dump(rt_stream& stream, std::uint32_t level)
{
    DumpLength(stream, level, mLength);
    BitPacker::Dump(stream, level);
}

} // namespace UdfBitPacker
