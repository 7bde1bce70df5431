/*
 * Declares the layout of the ISO 9660 volume descriptors, fills in their defaults and checks their
 * values. Each sector-sized descriptor embeds the common 7-byte header, delegates to it for type,
 * identifier and version, and ends with an alignment to the sector boundary. Records built from a
 * sector are unpacked through one helper and stay bound to the caller's bytes. Text and digit
 * members need their lengths set before the record that holds them is declared or unpacked, which
 * is why the constructors set counts first.
 */
#include "formats/ISO9660/VolumeDescriptors.h"

namespace IsoBitPacker {

using namespace bitpacker;

namespace {

// One 2048-byte sector, in bits like the other widths given to the field table.
constexpr std::uint64_t kSectorBits = 16384;

// Unpack advances the cursor it is given, so it needs a named one; the cursor may end with this
// call because the record refers to the sector's bytes, which the caller must keep alive. The
// span's size limits what can be read.
void UnpackFrom(BitPacker& record, std::span<const std::uint8_t> sector)
{
    ConstBitPtr cursor(sector);
    record.Unpack(cursor);
}

} // namespace

VolumeDescriptor::VolumeDescriptor(std::span<const std::uint8_t> sector)
{
    SetWidth(0);
    UnpackFrom(*this, sector);
}

void VolumeDescriptor::DeclareFields(FieldTable& t)
{
    t.Field(mVolumeDescriptorType, "mVolumeDescriptorType", 8);
    t.Text(mStandardIdentifier, "mStandardIdentifier", {.maximum = 5, .fixed = true, .memberId = 2});
    t.Field(mVolumeDescriptorVersion, "mVolumeDescriptorVersion", 8);
}

// Writes all three header fields, so a descriptor's SetDefaults needs no other call to make its
// header complete.
void VolumeDescriptor::Init(std::uint32_t descriptorType)
{
    mVolumeDescriptorType.SetValue(descriptorType);
    mStandardIdentifier = kStandardIdentifier;
    mVolumeDescriptorVersion.SetValue(1);
}

void VolumeDescriptor::Validate(rt_stream& stream)
{
    const unsigned type = mVolumeDescriptorType.GetValue();
    // Types 0 to 3 and 255 pass, while 4 to 254 are reported. The type is not compared with the
    // kind of descriptor around the header, so a supplementary descriptor of type 2 passes through
    // PrimaryVolumeDescriptor::Validate too.
    ReportValidationFailure(stream, type <= kPartitionDescriptorType || type == kSetTerminatorType,
                            "mVolumeDescriptorType");
}

PrimaryVolumeDescriptor::VolumeDate::VolumeDate()
{
    DeclareDigits();
    DeclareRecord();
}

// Delegates to the default constructor so that the new date has its own digit lengths and declared
// fields before AssignRecord copies the values in.
PrimaryVolumeDescriptor::VolumeDate::VolumeDate(const VolumeDate& other) : VolumeDate()
{
    AssignRecord(other);
}

PrimaryVolumeDescriptor::VolumeDate& PrimaryVolumeDescriptor::VolumeDate::operator=(const VolumeDate& other)
{
    AssignRecord(other);
    return *this;
}

// Four year digits and six pairs make the sixteen characters; with the offset byte a date takes 17
// bytes.
void PrimaryVolumeDescriptor::VolumeDate::DeclareDigits()
{
    mYear.SetLength(4);
    for (ascii_uint* digits : {&mMonth, &mDay, &mHour, &mMinute, &mSecond, &mHundredths})
        digits->SetLength(2);
}

void PrimaryVolumeDescriptor::VolumeDate::DeclareFields(FieldTable& t)
{
    t.Record(mYear, "mYear");
    t.Record(mMonth, "mMonth");
    t.Record(mDay, "mDay");
    t.Record(mHour, "mHour");
    t.Record(mMinute, "mMinute");
    t.Record(mSecond, "mSecond");
    t.Record(mHundredths, "mHundredths");
    t.Field(mGMTOffset, "mGMTOffset", 8);
}

// Each part is checked on its own against a fixed range, so day 31 passes whatever the month. The
// offset is signed and therefore has a lower bound below which it is reported as well.
void PrimaryVolumeDescriptor::VolumeDate::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    const std::uint64_t month = mMonth.GetValue();
    const std::uint64_t day = mDay.GetValue();
    const int offset = mGMTOffset.GetValue();
    ReportValidationFailure(stream, month >= 1 && month <= 12, "mMonth");
    ReportValidationFailure(stream, day >= 1 && day <= 31, "mDay");
    ReportValidationFailure(stream, mHour.GetValue() <= 23, "mHour");
    ReportValidationFailure(stream, mMinute.GetValue() <= 59, "mMinute");
    ReportValidationFailure(stream, mSecond.GetValue() <= 59, "mSecond");
    ReportValidationFailure(stream, mHundredths.GetValue() <= 99, "mHundredths");
    ReportValidationFailure(stream, offset >= kMinGmtOffset && offset <= kMaxGmtOffset, "mGMTOffset");
}

PrimaryVolumeDescriptor::PrimaryVolumeDescriptor()
{
    DeclareCounts();
    DeclareRecord();
}

PrimaryVolumeDescriptor::PrimaryVolumeDescriptor(std::span<const std::uint8_t> sector)
{
    DeclareCounts();
    SetWidth(0);
    UnpackFrom(*this, sector);
}

// These are fixed on-disc sizes, not limits: changing one shifts every field declared after it.
// Both constructors call this before the layout is used.
void PrimaryVolumeDescriptor::DeclareCounts()
{
    mSystemIdentifier.SetCharCount(32);
    mVolumeIdentifier.SetCharCount(32);
    for (SpacePadString* text :
         {&mVolumeSetIdentifier, &mPublisherIdentifier, &mDataPreparerIdentifier, &mApplicationIdentifier})
        text->SetCharCount(128);
    for (SpacePadString* text : {&mCopyrightIdentifier, &mAbstractIdentifier, &mBibliographicIdentifier})
        text->SetCharCount(37);
}

void PrimaryVolumeDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mHeader, "mHeader");
    t.Field(mVolumeFlags, "mVolumeFlags", 8);
    t.Record(mSystemIdentifier, "mSystemIdentifier");
    t.Record(mVolumeIdentifier, "mVolumeIdentifier");
    t.Reserved(m_padding4, "m_padding4", 64);
    t.Record(mVolumeSpaceSize, "mVolumeSpaceSize");
    t.Array(mEscapeSequences, "mEscapeSequences",
            {.maximum = 32, .fixed = true, .elementWidth = 8, .memberId = 7});
    t.Record(mVolumeSetSize, "mVolumeSetSize");
    t.Record(mVolumeSequenceNumber, "mVolumeSequenceNumber");
    t.Record(mLogicalBlockSize, "mLogicalBlockSize");
    t.Record(mPathTableSize, "mPathTableSize");
    t.Field(mLPathTableLoc, "mLPathTableLoc", 32);
    t.Field(mOptLPathTableLoc, "mOptLPathTableLoc", 32);
    t.Field(mMPathTableLoc, "mMPathTableLoc", 32);
    t.Field(mOptMPathTableLoc, "mOptMPathTableLoc", 32);
    // Starts at byte 156. It is the one member here whose size can vary: with the one-byte root
    // identifier and no system use it takes 33 + 1 = 34 bytes, which puts the volume set
    // identifier at byte 190. A longer record moves all that follows.
    t.Record(mRootDirectoryRecord, "mRootDirectoryRecord");
    t.Record(mVolumeSetIdentifier, "mVolumeSetIdentifier");
    t.Record(mPublisherIdentifier, "mPublisherIdentifier");
    t.Record(mDataPreparerIdentifier, "mDataPreparerIdentifier");
    t.Record(mApplicationIdentifier, "mApplicationIdentifier");
    t.Record(mCopyrightIdentifier, "mCopyrightIdentifier");
    t.Record(mAbstractIdentifier, "mAbstractIdentifier");
    t.Record(mBibliographicIdentifier, "mBibliographicIdentifier");
    t.Record(mVolumeCreationDate, "mVolumeCreationDate");
    t.Record(mVolumeModificationDate, "mVolumeModificationDate");
    t.Record(mVolumeExpirationDate, "mVolumeExpirationDate");
    t.Record(mVolumeEffectiveDate, "mVolumeEffectiveDate");
    t.Field(mFileStructureVersion, "mFileStructureVersion", 8);
    t.Reserved(m_padding5, "m_padding5", 8);
    t.Text(mApplicationUse, "mApplicationUse", {.maximum = 512, .fixed = true, .memberId = 8});
    // With a 34-byte root record the fields end at byte 1395, and this fills the remaining 653
    // bytes of the sector.
    t.Align(m_padding6, "m_padding6", kSectorBits);
}

void PrimaryVolumeDescriptor::SetDefaults()
{
    // Runs first, so that the values set below are the ones that stand.
    BitPacker::SetDefaults();
    mHeader.Init(kPrimaryDescriptorType);
    mVolumeFlags.SetValue(0);
    for (UInt32BE& escape : mEscapeSequences)
        escape.SetValue(0);
    mVolumeSetSize.Set(1);
    mVolumeSequenceNumber.Set(1);
    mLogicalBlockSize.Set(2048);
    mFileStructureVersion.SetValue(1);
}

void PrimaryVolumeDescriptor::Validate(rt_stream& stream)
{
    mHeader.Validate(stream);
    mVolumeSpaceSize.Validate(stream);
    mVolumeSetSize.Validate(stream);
    mVolumeSequenceNumber.Validate(stream);
    mLogicalBlockSize.Validate(stream);
    mPathTableSize.Validate(stream);
    // Not a pure check: validating a directory record also recomputes its mLength from its present
    // size.
    mRootDirectoryRecord.Validate(stream);
    mVolumeCreationDate.Validate(stream);
    mVolumeModificationDate.Validate(stream);
    mVolumeExpirationDate.Validate(stream);
    mVolumeEffectiveDate.Validate(stream);
}

VolumeDescriptorSetTerminator::VolumeDescriptorSetTerminator()
{
    DeclareRecord();
}

void VolumeDescriptorSetTerminator::DeclareFields(FieldTable& t)
{
    t.Record(mHeader, "mHeader");
    // Covers the 2041 bytes left after the header.
    t.Align(m_padding7, "m_padding7", kSectorBits);
}

void VolumeDescriptorSetTerminator::SetDefaults()
{
    mHeader.Init(kSetTerminatorType);
}

void VolumeDescriptorSetTerminator::Validate(rt_stream& stream)
{
    mHeader.Validate(stream);
}

} // namespace IsoBitPacker
