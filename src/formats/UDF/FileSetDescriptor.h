// ECMA-167 4/14.1 file set descriptor as UDF 2.3.2 profiles it: the root of a UDF file system.
#pragma once

#include "formats/UDF/AllocationDescriptors.h"
#include "formats/UDF/DescriptorTag.h"
#include "formats/UDF/EntityIds.h"
#include "formats/UDF/UdfStrings.h"

namespace UdfBitPacker {

// Holds the members of the descriptor, 512 bytes on disc. DeclareFields, not the order of
// declaration here, decides what is packed where, so a member added here must be declared there
// too.
class FileSetDescriptor : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(FileSetDescriptor)
    FileSetDescriptor();
    FileSetDescriptor(const FileSetDescriptor&) = delete;
    FileSetDescriptor& operator=(const FileSetDescriptor&) = delete;

    DescriptorTag mDescriptorTag;
    TimeStamp mRecordingDateAndTime;
    bitpacker::UInt32LE mInterchangeLevel;
    bitpacker::UInt32LE mMaximumInterchangeLevel;
    bitpacker::UInt32LE mCharacterSetList;
    bitpacker::UInt32LE mMaximumCharacterSetList;
    bitpacker::UInt32LE mFileSetNumber;
    bitpacker::UInt32LE mFileSetDescriptorNumber;
    OstaCs0Charspec mLogicalVolumeIdentifierCharacterSet;
    DString mFsdLogicalVolumeIdentifier;
    OstaCs0Charspec mFileSetCharacterSet;
    DString mFileSetIdentifier;
    DString mCopyrightFileIdentifier;
    DString mAbstractFileIdentifier;
    // The way into the directory tree: points to the ICB of the root directory.
    LongAllocationDescriptor mRootDirectoryIcb;
    DomainEntityId mDomainIdentifier;
    // A length of zero means that no further descriptors follow in another extent.
    LongAllocationDescriptor mNextExtent;
    LongAllocationDescriptor mSystemStreamDirectoryIcb;
    bitpacker::reserved m_padding18;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    // The layout has no counted array, so there is no count to take.
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

} // namespace UdfBitPacker
