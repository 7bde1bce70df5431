// ECMA-167 4/14.12 space bitmap descriptor: one bit per logical block of a partition.
#pragma once

#include "formats/UDF/DescriptorTag.h"

namespace UdfBitPacker {

class SpaceBitmapDescriptor : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(SpaceBitmapDescriptor)
    SpaceBitmapDescriptor();
    SpaceBitmapDescriptor(const SpaceBitmapDescriptor&) = delete;
    SpaceBitmapDescriptor& operator=(const SpaceBitmapDescriptor&) = delete;

    DescriptorTag mDescriptorTag;
    bitpacker::UInt32LE mNumberOfBits;
    // Follows the bitmap's length on every resize.
    bitpacker::UInt32LE mNumberOfBytes;
    bitpacker::str mSpaceBitmap;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

} // namespace UdfBitPacker
