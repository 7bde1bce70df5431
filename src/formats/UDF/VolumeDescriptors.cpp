/*
 * Lays out three 512-byte volume descriptors, gives them their starting values and checks them.
 * The field tables state reserved areas in bits, and these areas fill each record up to its full
 * size. SetDefaults stamps the tag with the number that tells a reader which descriptor follows,
 * and Validate hands the work to the embedded records. A primary descriptor can also be built
 * straight from bytes.
 */
#include "formats/UDF/VolumeDescriptors.h"

#include "formats/UDF/RecordSupport.h"

namespace UdfBitPacker {

using namespace bitpacker;

AnchorVolumeDescriptorPointer::AnchorVolumeDescriptorPointer()
{
    DeclareRecord();
}

void AnchorVolumeDescriptorPointer::DeclareFields(FieldTable& t)
{
    t.Record(mDescriptorTag, "mDescriptorTag");
    t.Record(mMainVolumeDescriptorSequenceExtent, "mMainVolumeDescriptorSequenceExtent");
    t.Record(mReserveVolumeDescriptorSequenceExtent, "mReserveVolumeDescriptorSequenceExtent");
    // 3840 bits are 480 bytes; with the 16-byte tag and two 8-byte extents they make 512.
    t.Reserved(m_padding5, "m_padding5", 3840);
}

void AnchorVolumeDescriptorPointer::SetDefaults()
{
    mMainVolumeDescriptorSequenceExtent.SetDefaults();
    mReserveVolumeDescriptorSequenceExtent.SetDefaults();
    // Tag identifier 2 is the anchor volume descriptor pointer in ECMA-167.
    mDescriptorTag.InitTag(2);
}

void AnchorVolumeDescriptorPointer::Validate(rt_stream& stream)
{
    // ECMA-167 3/10.2.2: a sequence extent holds at least one 16-byte descriptor.
    mDescriptorTag.Validate(stream);
    mMainVolumeDescriptorSequenceExtent.Validate(stream);
    ReportValidationFailure(stream, mMainVolumeDescriptorSequenceExtent.mExtentLength.GetValue() >= 16,
                            "mMainVolumeDescriptorSequenceExtent");
    mReserveVolumeDescriptorSequenceExtent.Validate(stream);
    ReportValidationFailure(stream, mReserveVolumeDescriptorSequenceExtent.mExtentLength.GetValue() >= 16,
                            "mReserveVolumeDescriptorSequenceExtent");
}

PrimaryVolumeDescriptor::PrimaryVolumeDescriptor()
{
    // A DString starts out 2 bytes long, so both lengths are set before the record is declared;
    // with any others the descriptor would not come to 512 bytes.
    mVolumeIdentifier.SetLength(32);
    mVolumeSetIdentifier.SetLength(128);
    DeclareRecord();
}

PrimaryVolumeDescriptor::PrimaryVolumeDescriptor(std::span<const std::uint8_t> bytes)
{
    // The lengths are needed here as well: they decide where each field behind the two strings is
    // read from.
    mVolumeIdentifier.SetLength(32);
    mVolumeSetIdentifier.SetLength(128);
    SetWidth(0);
    UnpackFromBytes(*this, bytes);
}

void PrimaryVolumeDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mDescriptorTag, "mDescriptorTag");
    t.Field(mVolumeDescriptorSequenceNumber, "mVolumeDescriptorSequenceNumber", 32);
    t.Field(mPrimaryVolumeDescriptorNumber, "mPrimaryVolumeDescriptorNumber", 32);
    t.Record(mVolumeIdentifier, "mVolumeIdentifier");
    t.Field(mVolumeSequenceNumber, "mVolumeSequenceNumber", 16);
    t.Field(mMaximumVolumeSequenceNumber, "mMaximumVolumeSequenceNumber", 16);
    t.Field(mInterchangeLevel, "mInterchangeLevel", 16);
    t.Field(mMaximumInterchangeLevel, "mMaximumInterchangeLevel", 16);
    t.Field(mCharacterSetList, "mCharacterSetList", 32);
    t.Field(mMaximumCharacterSetList, "mMaximumCharacterSetList", 32);
    t.Record(mVolumeSetIdentifier, "mVolumeSetIdentifier");
    t.Record(mDescriptorCharacterSet, "mDescriptorCharacterSet");
    t.Record(mExplanatoryCharacterSet, "mExplanatoryCharacterSet");
    t.Record(mVolumeAbstract, "mVolumeAbstract");
    t.Record(mVolumeCopyrightNotice, "mVolumeCopyrightNotice");
    t.Record(mApplicationIdentifier, "mApplicationIdentifier");
    t.Record(mRecordingDateAndTime, "mRecordingDateAndTime");
    t.Record(mImplementationIdentifier, "mImplementationIdentifier");
    // A fixed 64 bytes whatever the text holds, so the fields behind it keep their offsets.
    t.Text(mImplementationUse, "mImplementationUse", {.maximum = 64, .fixed = true});
    t.Field(mPredecessorVolumeDescriptorSequenceLocation, "mPredecessorVolumeDescriptorSequenceLocation", 32);
    t.Field(mFlags, "mFlags", 16);
    // 22 bytes, which bring the 490 bytes of the fields above to 512.
    t.Reserved(m_padding4, "m_padding4", 176);
}

void PrimaryVolumeDescriptor::SetDefaults()
{
    // The general defaults come first so that the values set below are the ones that remain.
    BitPacker::SetDefaults();
    // Volume 1 of a set of 1, with interchange level 2, which UDF uses for a single volume.
    mVolumeSequenceNumber.SetValue(1);
    mMaximumVolumeSequenceNumber.SetValue(1);
    mInterchangeLevel.SetValue(2);
    mMaximumInterchangeLevel.SetValue(2);
    // The lists are bit masks with one bit for each character set; bit 0 stands for CS0.
    mCharacterSetList.SetValue(1);
    mMaximumCharacterSetList.SetValue(1);
    mDescriptorTag.InitTag(1);
}

// Only the embedded records are checked; plain numbers such as the interchange levels are not
// compared with anything here.
void PrimaryVolumeDescriptor::Validate(rt_stream& stream)
{
    mDescriptorTag.Validate(stream);
    mVolumeIdentifier.Validate(stream);
    mVolumeSetIdentifier.Validate(stream);
    mDescriptorCharacterSet.Validate(stream);
    mExplanatoryCharacterSet.Validate(stream);
    mVolumeAbstract.Validate(stream);
    mVolumeCopyrightNotice.Validate(stream);
    mApplicationIdentifier.Validate(stream);
    mRecordingDateAndTime.Validate(stream);
    mImplementationIdentifier.Validate(stream);
}

TerminatingDescriptor::TerminatingDescriptor()
{
    DeclareRecord();
}

void TerminatingDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mDescriptorTag, "mDescriptorTag");
    // 496 bytes, which with the 16-byte tag make 512.
    t.Reserved(m_padding15, "m_padding15", 3968);
}

void TerminatingDescriptor::SetDefaults()
{
    // Tag identifier 8 is the terminating descriptor in ECMA-167.
    mDescriptorTag.InitTag(8);
}

void TerminatingDescriptor::Validate(rt_stream& stream)
{
    mDescriptorTag.Validate(stream);
}

} // namespace UdfBitPacker
