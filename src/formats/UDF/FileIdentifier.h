// ECMA-167 4/14.4 file identifier descriptor (UDF 2.3.4) and 4/14.16.1 path component (UDF 2.3.12).
// Both keep their identifier length equal to the size of their identifier.
#pragma once

#include "formats/UDF/AllocationDescriptors.h"
#include "formats/UDF/DescriptorTag.h"
#include "formats/UDF/SelectiveRecord.h"
#include "formats/UDF/UdfStrings.h"

#include <cstdint>

namespace UdfBitPacker {

class FileIdentifierDescriptor : public SelectiveRecord
{
    UDF_SELECTIVE_RECORD(FileIdentifierDescriptor)
    DescriptorTag mDescriptorTag;
    bitpacker::UInt32LE mFileVersionNumber;
    bitpacker::reserved m_padding19;
    bitpacker::UInt32BE mMetadata;
    bitpacker::UInt32BE mParent;
    bitpacker::UInt32BE mDeleted;
    bitpacker::UInt32BE mDirectory;
    bitpacker::UInt32BE mExistence;
    bitpacker::UInt32LE mLengthOfFileIdentifier;
    LongAllocationDescriptor mIcb;
    bitpacker::UInt32LE mLengthOfImplementationUse;
    bitpacker::str mImplementationUse;
    OstaString mFileID;
    // To the next multiple of 4 bytes from the descriptor's first byte.
    bitpacker::align m_padding20;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
    void Pack(bitpacker::BitPtr& cursor) override;

private:
    void UpdateIdentifierLength();
};

class PathComponent : public SelectiveRecord
{
    UDF_SELECTIVE_RECORD(PathComponent)
    bitpacker::UInt32LE mComponentType;
    bitpacker::UInt32LE mLengthOfComponentIdentifier;
    bitpacker::UInt32LE mComponentFileVersionNumber;
    OstaString mComponentID;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
    void Pack(bitpacker::BitPtr& cursor) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}

private:
    void UpdateIdentifierLength();
};

} // namespace UdfBitPacker
