/*
 * Lays out the 512-byte descriptor that carries the logical volume's name and information strings,
 * for building a new one or reading one from bytes. The strings inside LVInformation get their
 * lengths as that member is constructed, before either constructor body of the descriptor runs, so
 * both the declaring and the unpacking path find them set.
 */
#include "formats/UDF/ImplementationUseVolumeDescriptor.h"

#include "formats/UDF/RecordSupport.h"

namespace UdfBitPacker {

using namespace bitpacker;

ImplementationUseVolumeDescriptor::LVInformation::LVInformation()
{
    mIuvdLogicalVolumeIdentifier.SetLength(128);
    mLVInfo1.SetLength(36);
    mLVInfo2.SetLength(36);
    mLVInfo3.SetLength(36);
}

void ImplementationUseVolumeDescriptor::LVInformation::DeclareFields(FieldTable& t)
{
    t.Record(mLVICharset, "mLVICharset");
    t.Record(mIuvdLogicalVolumeIdentifier, "mIuvdLogicalVolumeIdentifier");
    t.Record(mLVInfo1, "mLVInfo1");
    t.Record(mLVInfo2, "mLVInfo2");
    t.Record(mLVInfo3, "mLVInfo3");
    t.Record(mImplementationID, "mImplementationID");
    t.Text(mImplementationUse, "mImplementationUse", {.indexBase = 1, .maximum = 128, .fixed = true});
}

ImplementationUseVolumeDescriptor::ImplementationUseVolumeDescriptor()
{
    DeclareRecord();
}

ImplementationUseVolumeDescriptor::ImplementationUseVolumeDescriptor(std::span<const std::uint8_t> bytes)
{
    SetWidth(0);
    UnpackFromBytes(*this, bytes);
}

void ImplementationUseVolumeDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mDescriptorTag, "mDescriptorTag");
    t.Field(mVolumeDescriptorSequenceNumber, "mVolumeDescriptorSequenceNumber", 32);
    t.Record(mImplementationIdentifier, "mImplementationIdentifier");
    t.Group(mLVInformation);
}

void ImplementationUseVolumeDescriptor::SetDefaults()
{
    // The base class's defaults come first so that the tag set up next is kept.
    BitPacker::SetDefaults();
    mDescriptorTag.InitTag(4);
}

} // namespace UdfBitPacker
