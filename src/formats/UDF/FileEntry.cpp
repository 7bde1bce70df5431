/*
 * Unpacks, fills in, checks and packs both forms of the UDF file entry through one shared layout,
 * with a constructor flag choosing the form. DeclareFields names the members in disc order and,
 * while data are being taken, reads values already taken to size and choose what comes next. The
 * ICB tag must therefore precede the tail it selects, and the length fields the areas they
 * measure. Writing goes the other way: Pack refreshes lengths from the contents, then hands over
 * to SelectiveRecord.
 */
#include "formats/UDF/FileEntry.h"

#include "formats/UDF/RecordSupport.h"

namespace UdfBitPacker {

using namespace bitpacker;

namespace {

// Values of the three-bit type in the ICB flags. A type outside these three declares no tail and
// counts as 0 bytes in the block check.
enum DescriptorType : unsigned { kShort = 0, kLong = 1, kEmbedded = 3 };

} // namespace

// The flag is const, so an entry keeps its form for life; layout, tag number and validation all
// depend on it.
FileEntryLayout::FileEntryLayout(bool extended) : extended(extended)
{
    SetWidth(0);
}

FileEntryLayout::~FileEntryLayout() = default;

void FileEntryLayout::UnpackFrom(std::span<const std::uint8_t> block)
{
    UnpackFromBytes(*this, block);
}

void FileEntryLayout::DeclareFields(FieldTable& t)
{
    const bool all = AllMembers();
    t.Record(mDescriptorTag, "mDescriptorTag");
    t.Record(mIcbTag, "mIcbTag");
    t.Field(mUid, "mUid", 32);
    t.Field(mGid, "mGid", 32);
    t.Field(mPermissions, "mPermissions", 32);
    t.Field(mFileLinkCount, "mFileLinkCount", 16);
    t.Field(mRecordFormat, "mRecordFormat", 8);
    t.Field(mRecordDisplayAttributes, "mRecordDisplayAttributes", 8);
    t.Field(mRecordLength, "mRecordLength", 32);
    t.Field(mInformationLength, "mInformationLength", 64);
    if (extended)
        t.Field(mObjectSize, "mObjectSize", 64);
    t.Field(mLogicalBlocksRecorded, "mLogicalBlocksRecorded", 64);
    t.Record(mAccessDateAndTime, "mAccessDateAndTime");
    t.Record(mModificationDateAndTime, "mModificationDateAndTime");
    if (extended)
        t.Record(mCreationDateAndTime, "mCreationDateAndTime");
    t.Record(mAttributeDateAndTime, "mAttributeDateAndTime");
    t.Field(mCheckpoint, "mCheckpoint", 32);
    if (extended)
        t.Reserved(m_padding28, "m_padding28", 32);
    t.Record(mExtendedAttributeIcb, "mExtendedAttributeIcb");
    if (extended)
        t.Record(mStreamDirectoryIcb, "mStreamDirectoryIcb");
    t.Record(mImplementationIdentifier, "mImplementationIdentifier");
    t.Field(mUniqueId, "mUniqueId", 64);
    t.Field(mLengthOfExtendedAttributes, "mLengthOfExtendedAttributes", 32);
    t.Field(mLengthOfAllocationDescriptors, "mLengthOfAllocationDescriptors", 32);
    // Read after mIcbTag is declared, so that during unpacking it is this entry's type and not the
    // one held before.
    const unsigned type = mIcbTag.mFlags.mDescriptorType.GetValue();
    if (Taking())
        RequireTailWithinBlock(type);
    // The area's length as recorded; the area refuses padding past the bytes left.
    if (Taking())
        mExtendedAttributes.SetFixedSize(mLengthOfExtendedAttributes.GetValue());
    t.Record(mExtendedAttributes, "mExtendedAttributes");

    // The divisions below drop a partial descriptor at the end: 20 bytes give two short
    // descriptors of 8, and 40 bytes give two long ones of 16.
    const auto adBytes = [this] { return mLengthOfAllocationDescriptors.GetValue(); };
    if (all || type == kShort)
        t.Array(mShortAllocationDescriptors, "mShortAllocationDescriptors", {.memberId = 25},
                CountBy([&] { return adBytes() / 8; }));
    if (all || type == kLong)
        t.Array(mLongAllocationDescriptors, "mLongAllocationDescriptors", {.memberId = 26},
                CountBy([&] { return adBytes() / 16; }));
    // The count is the low 32 bits of the file's length, one element per byte, not
    // mLengthOfAllocationDescriptors.
    if (all || type == kEmbedded)
        t.Array(mInternalData, "mInternalData", {.elementWidth = 8, .memberId = 27},
                CountBy([this] { return mInformationLength.GetValue() & 0xFFFFFFFFu; }));
}

// Checks the variable areas in disc order, against the offset where each starts. The extended
// members add 8 + 12 + 4 + 16 = 40 bytes to the fixed part. With 100 attribute bytes an extended
// entry's tail starts at 316, leaving 1732 bytes of a 2048-byte block.
void FileEntryLayout::RequireTailWithinBlock(unsigned type) const
{
    // ECMA-167 4/14.9: a file entry is no longer than its logical block.
    const std::uint64_t fixed = extended ? 216 : 176;
    // Held in 64 bits so that adding the fixed size to a 32-bit length cannot wrap round to a
    // small offset.
    const std::uint64_t attributes = mLengthOfExtendedAttributes.GetValue();
    RequireWithinBlock(fixed, attributes, "UdfBitPacker: extended attributes past the entry's block");
    const std::uint64_t adBytes = mLengthOfAllocationDescriptors.GetValue();
    std::uint64_t tail = 0;
    if (type == kShort)
        tail = adBytes / 8 * 8;
    else if (type == kLong)
        tail = adBytes / 16 * 16;
    else if (type == kEmbedded) {
        // The mask must stay the same as in DeclareFields, or the check would cover a different
        // number of bytes than is taken.
        tail = mInformationLength.GetValue() & 0xFFFFFFFFu;
        // The data are taken by the information length, but L_AD gives the embedded area itself, which
        // lies in the block as much as the data do.
        RequireWithinBlock(fixed + attributes, adBytes, "UdfBitPacker: embedded area past the entry's block");
    }
    RequireWithinBlock(fixed + attributes, tail, "UdfBitPacker: entry data past the entry's block");
}

void FileEntryLayout::UpdateExtendedAttributeLength()
{
    mLengthOfExtendedAttributes.SetValue(static_cast<unsigned>(ByteSize(mExtendedAttributes)));
}

void FileEntryLayout::InitDefaults(std::uint32_t fileType)
{
    mDescriptorTag.InitTag(extended ? 266 : 261);
    mIcbTag.InitDefaults(fileType);
    mUid.SetValue(0xFFFFFFFFu);
    mGid.SetValue(0xFFFFFFFFu);
    // Fifteen bits: five rights each for others, group and owner, all granted.
    mPermissions.SetValue(0x7FFF);
    mAccessDateAndTime.SetDefaults();
    mModificationDateAndTime.SetDefaults();
    if (extended)
        mCreationDateAndTime.SetDefaults();
    mAttributeDateAndTime.SetDefaults();
    mCheckpoint.SetValue(1);
    mExtendedAttributeIcb.SetDefaults();
    if (extended)
        mStreamDirectoryIcb.SetDefaults();
    mImplementationIdentifier.SetDefaults();
    mExtendedAttributes.SetDefaults();
    for (auto& ad : mShortAllocationDescriptors)
        ad.SetDefaults();
    for (auto& ad : mLongAllocationDescriptors)
        ad.SetDefaults();
    // Done last, so that it measures the attribute area after its defaults are set.
    UpdateExtendedAttributeLength();
}

void FileEntryLayout::Pack(BitPtr& cursor)
{
    // The length is packed ahead of the area it measures, so it must be right before the base
    // class writes the first field.
    UpdateExtendedAttributeLength();
    // The embedded area written is the data held; a length taken from elsewhere would claim bytes the
    // packed entry does not have.
    if (mIcbTag.mFlags.mDescriptorType.GetValue() == kEmbedded)
        mLengthOfAllocationDescriptors.SetValue(static_cast<std::uint32_t>(mInternalData.size()));
    SelectiveRecord::Pack(cursor);
}

// Rewrites the attribute length too, so validation can change the entry. Of the two descriptor
// lists, just the one the type selects is validated.
void FileEntryLayout::Validate(rt_stream& stream)
{
    UpdateExtendedAttributeLength();
    mDescriptorTag.Validate(stream);
    mIcbTag.Validate(stream);
    mAccessDateAndTime.Validate(stream);
    mModificationDateAndTime.Validate(stream);
    if (extended)
        mCreationDateAndTime.Validate(stream);
    mAttributeDateAndTime.Validate(stream);
    mExtendedAttributeIcb.Validate(stream);
    if (extended)
        mStreamDirectoryIcb.Validate(stream);
    mImplementationIdentifier.Validate(stream);
    mExtendedAttributes.Validate(stream);
    const unsigned type = mIcbTag.mFlags.mDescriptorType.GetValue();
    if (type == kShort)
        for (auto& ad : mShortAllocationDescriptors)
            ad.Validate(stream);
    if (type == kLong)
        for (auto& ad : mLongAllocationDescriptors)
            ad.Validate(stream);
}

FileEntry::FileEntry() : FileEntryLayout(false) {}

FileEntry::FileEntry(std::span<const std::uint8_t> block) : FileEntryLayout(false)
{
    UnpackFrom(block);
}

ExtendedFileEntry::ExtendedFileEntry() : FileEntryLayout(true) {}

ExtendedFileEntry::ExtendedFileEntry(std::span<const std::uint8_t> block) : FileEntryLayout(true)
{
    UnpackFrom(block);
}

ExtendedFileEntry::ExtendedFileEntry(std::uint32_t fileType) : FileEntryLayout(true)
{
    InitDefaults(fileType);
}

} // namespace UdfBitPacker
