/*
 * Lays out the directory entry that names a file and the component of a symbolic link's path, each
 * carrying a variable identifier behind its length field. When data are taken, DeclareFields gives
 * the identifier its length from that field just before declaring it. In the other direction Pack,
 * Validate and SetDefaults measure the identifier and rewrite the field.
 */
#include "formats/UDF/FileIdentifier.h"

#include "formats/UDF/RecordSupport.h"

namespace UdfBitPacker {

using namespace bitpacker;

void FileIdentifierDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mDescriptorTag, "mDescriptorTag");
    t.Field(mFileVersionNumber, "mFileVersionNumber", 16);
    // Three reserved bits and five flags fill one byte, highest bit first: a deleted directory,
    // with the other flags clear, is 0x06.
    t.Reserved(m_padding19, "m_padding19", 3);
    t.Field(mMetadata, "mMetadata", 1);
    t.Field(mParent, "mParent", 1);
    t.Field(mDeleted, "mDeleted", 1);
    t.Field(mDirectory, "mDirectory", 1);
    t.Field(mExistence, "mExistence", 1);
    t.Field(mLengthOfFileIdentifier, "mLengthOfFileIdentifier", 8);
    t.Record(mIcb, "mIcb");
    t.Field(mLengthOfImplementationUse, "mLengthOfImplementationUse", 16);
    t.Text(mImplementationUse, "mImplementationUse", {.indexBase = 1, .memberId = 12},
           CountIn(mLengthOfImplementationUse));
    if (Taking())
        mFileID.SetLength(mLengthOfFileIdentifier.GetValue());
    t.Record(mFileID, "mFileID");
    // The fixed part is 38 bytes, so with no implementation use and a 9-byte identifier the
    // descriptor stands at 47 and gets 1 byte of padding.
    t.Align(m_padding20, "m_padding20", 32);
}

void FileIdentifierDescriptor::UpdateIdentifierLength()
{
    mLengthOfFileIdentifier.SetValue(static_cast<unsigned>(ByteSize(mFileID)));
}

void FileIdentifierDescriptor::SetDefaults()
{
    mDescriptorTag.InitTag(257);
    mFileVersionNumber.SetValue(1);
    mIcb.SetDefaults();
    mFileID.mCompressionId.SetValue(8);
    mFileID.SetLength(0);
    UpdateIdentifierLength();
}

void FileIdentifierDescriptor::Validate(rt_stream& stream)
{
    UpdateIdentifierLength();
    mDescriptorTag.Validate(stream);
    mIcb.Validate(stream);
    mFileID.Validate(stream);
}

void FileIdentifierDescriptor::Pack(BitPtr& cursor)
{
    UpdateIdentifierLength();
    SelectiveRecord::Pack(cursor);
}

void PathComponent::DeclareFields(FieldTable& t)
{
    t.Field(mComponentType, "mComponentType", 8);
    t.Field(mLengthOfComponentIdentifier, "mLengthOfComponentIdentifier", 8);
    t.Field(mComponentFileVersionNumber, "mComponentFileVersionNumber", 16);
    if (Taking())
        mComponentID.SetLength(mLengthOfComponentIdentifier.GetValue());
    t.Record(mComponentID, "mComponentID");
}

void PathComponent::UpdateIdentifierLength()
{
    mLengthOfComponentIdentifier.SetValue(static_cast<unsigned>(ByteSize(mComponentID)));
}

void PathComponent::SetDefaults()
{
    // Type 2 is the root component, which goes with the empty identifier set below.
    mComponentType.SetValue(2);
    mComponentFileVersionNumber.SetValue(0);
    mComponentID.mCompressionId.SetValue(8);
    mComponentID.SetLength(0);
    UpdateIdentifierLength();
}

void PathComponent::Validate(rt_stream& stream)
{
    UpdateIdentifierLength();
    mComponentID.Validate(stream);
}

void PathComponent::Pack(BitPtr& cursor)
{
    UpdateIdentifierLength();
    SelectiveRecord::Pack(cursor);
}

} // namespace UdfBitPacker
