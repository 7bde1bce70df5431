// ECMA-167 3/10.4 implementation use volume descriptor in the form of UDF 2.2.7, whose implementation
// use area is the logical volume information.
#pragma once

#include "formats/UDF/DescriptorTag.h"
#include "formats/UDF/EntityIds.h"
#include "formats/UDF/UdfStrings.h"

#include <cstdint>
#include <span>

namespace UdfBitPacker {

class ImplementationUseVolumeDescriptor : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(ImplementationUseVolumeDescriptor)
    // UDF 2.2.7.2 LVInformation; its members are handled as the descriptor's own.
    class LVInformation : public bitpacker::AggregateBitField
    {
    public:
        LVInformation();
        OstaCs0Charspec mLVICharset;
        DString mIuvdLogicalVolumeIdentifier;
        DString mLVInfo1;
        DString mLVInfo2;
        DString mLVInfo3;
        ImplementationEntityId mImplementationID;
        bitpacker::str mImplementationUse;
        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    ImplementationUseVolumeDescriptor();
    explicit ImplementationUseVolumeDescriptor(std::span<const std::uint8_t> bytes);
    ImplementationUseVolumeDescriptor(const ImplementationUseVolumeDescriptor&) = delete;
    ImplementationUseVolumeDescriptor& operator=(const ImplementationUseVolumeDescriptor&) = delete;

    DescriptorTag mDescriptorTag;
    bitpacker::UInt32LE mVolumeDescriptorSequenceNumber;
    UdfEntityId mImplementationIdentifier;
    LVInformation mLVInformation;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

} // namespace UdfBitPacker
