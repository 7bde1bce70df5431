/*
 * Lays out the 512-byte descriptor from which a reader reaches the root directory, and gives it
 * defaults. The constructor sets the string sizes and then declares the record; DeclareFields
 * lists the members in disc order without a branch, so the size does not vary. SetDefaults starts
 * from the base class's defaults and then sets its own values.
 */
#include "formats/UDF/FileSetDescriptor.h"

namespace UdfBitPacker {

using namespace bitpacker;

FileSetDescriptor::FileSetDescriptor()
{
    // DeclareFields passes no sizes for these strings, so they must have them before
    // DeclareRecord.
    mFsdLogicalVolumeIdentifier.SetLength(128);
    mFileSetIdentifier.SetLength(32);
    mCopyrightFileIdentifier.SetLength(32);
    mAbstractFileIdentifier.SetLength(32);
    DeclareRecord();
}

void FileSetDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mDescriptorTag, "mDescriptorTag");
    t.Record(mRecordingDateAndTime, "mRecordingDateAndTime");
    t.Field(mInterchangeLevel, "mInterchangeLevel", 16);
    t.Field(mMaximumInterchangeLevel, "mMaximumInterchangeLevel", 16);
    t.Field(mCharacterSetList, "mCharacterSetList", 32);
    t.Field(mMaximumCharacterSetList, "mMaximumCharacterSetList", 32);
    t.Field(mFileSetNumber, "mFileSetNumber", 32);
    t.Field(mFileSetDescriptorNumber, "mFileSetDescriptorNumber", 32);
    t.Record(mLogicalVolumeIdentifierCharacterSet, "mLogicalVolumeIdentifierCharacterSet");
    t.Record(mFsdLogicalVolumeIdentifier, "mFsdLogicalVolumeIdentifier");
    t.Record(mFileSetCharacterSet, "mFileSetCharacterSet");
    t.Record(mFileSetIdentifier, "mFileSetIdentifier");
    t.Record(mCopyrightFileIdentifier, "mCopyrightFileIdentifier");
    t.Record(mAbstractFileIdentifier, "mAbstractFileIdentifier");
    t.Record(mRootDirectoryIcb, "mRootDirectoryIcb");
    t.Record(mDomainIdentifier, "mDomainIdentifier");
    t.Record(mNextExtent, "mNextExtent");
    t.Record(mSystemStreamDirectoryIcb, "mSystemStreamDirectoryIcb");
    t.Reserved(m_padding18, "m_padding18", 256);
}

void FileSetDescriptor::SetDefaults()
{
    // Comes first, so that it cannot undo the values set below.
    BitPacker::SetDefaults();
    mInterchangeLevel.SetValue(3);
    mMaximumInterchangeLevel.SetValue(3);
    // Bit 0 alone: character set CS0.
    mCharacterSetList.SetValue(1);
    mMaximumCharacterSetList.SetValue(1);
    mFileSetNumber.SetValue(0);
    mFileSetDescriptorNumber.SetValue(0);
    mDomainIdentifier.SetIdentifier("*OSTA UDF Compliant");
    mDescriptorTag.InitTag(256);
}

} // namespace UdfBitPacker
