// ECMA-167 4/14.9 file entry and 4/14.17 extended file entry (UDF 2.3.6): a fixed part, the extended
// attribute area, then the tail that the ICB tag's descriptor type selects (short or long allocation
// descriptors, or the file's data embedded in the entry).
#pragma once

#include "formats/UDF/AllocationDescriptors.h"
#include "formats/UDF/DescriptorTag.h"
#include "formats/UDF/EntityIds.h"
#include "formats/UDF/ExtendedAttributes.h"
#include "formats/UDF/IcbTag.h"
#include "formats/UDF/SelectiveRecord.h"
#include "formats/UDF/UdfStrings.h"

#include <cstdint>
#include <span>

namespace UdfBitPacker {

// The members of both entries; the extended entry's own members are on disc only in that form.
class FileEntryLayout : public SelectiveRecord
{
public:
    FileEntryLayout(const FileEntryLayout&) = delete;
    ~FileEntryLayout() override;
    FileEntryLayout& operator=(const FileEntryLayout&) = delete;

    DescriptorTag mDescriptorTag;
    IcbTag mIcbTag;
    bitpacker::UInt32LE mUid;
    bitpacker::UInt32LE mGid;
    bitpacker::UInt32LE mPermissions;
    bitpacker::UInt32LE mFileLinkCount;
    bitpacker::UInt32LE mRecordFormat;
    bitpacker::UInt32LE mRecordDisplayAttributes;
    bitpacker::UInt32LE mRecordLength;
    bitpacker::UInt64LE mInformationLength;
    bitpacker::UInt64LE mObjectSize; // extended only
    bitpacker::UInt64LE mLogicalBlocksRecorded;
    TimeStamp mAccessDateAndTime;
    TimeStamp mModificationDateAndTime;
    TimeStamp mCreationDateAndTime; // extended only
    TimeStamp mAttributeDateAndTime;
    bitpacker::UInt32LE mCheckpoint;
    bitpacker::reserved m_padding28; // extended only
    LongAllocationDescriptor mExtendedAttributeIcb;
    LongAllocationDescriptor mStreamDirectoryIcb; // extended only
    ImplementationEntityId mImplementationIdentifier;
    bitpacker::UInt64LE mUniqueId;
    bitpacker::UInt32LE mLengthOfExtendedAttributes;
    bitpacker::UInt32LE mLengthOfAllocationDescriptors;
    ExtendedAttributesPtr mExtendedAttributes;
    bitpacker::array<ShortAllocationDescriptor> mShortAllocationDescriptors;
    bitpacker::array<LongAllocationDescriptor> mLongAllocationDescriptors;
    bitpacker::array<bitpacker::UInt32LE> mInternalData;

    void InitDefaults(std::uint32_t fileType);
    bool IsExtended() const { return extended; }

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override {}
    void Pack(bitpacker::BitPtr& cursor) override;
    void Validate(rt_stream& stream) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}

protected:
    explicit FileEntryLayout(bool extended);
    // Unpacks the entry from one logical block; nothing is taken from beyond it.
    void UnpackFrom(std::span<const std::uint8_t> block);

private:
    void UpdateExtendedAttributeLength();
    void RequireTailWithinBlock(unsigned type) const;

    const bool extended;
};

class FileEntry : public FileEntryLayout
{
public:
    FileEntry();
    explicit FileEntry(std::span<const std::uint8_t> block);
};

class ExtendedFileEntry : public FileEntryLayout
{
public:
    ExtendedFileEntry();
    explicit ExtendedFileEntry(std::span<const std::uint8_t> block);
    explicit ExtendedFileEntry(std::uint32_t fileType);
};

} // namespace UdfBitPacker
