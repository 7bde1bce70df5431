// UDF 2.2.12 sparing table of a sparable partition.
#pragma once

#include "formats/UDF/DescriptorTag.h"
#include "formats/UDF/EntityIds.h"

#include <cstdint>

namespace UdfBitPacker {

class SparingTable : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(SparingTable)
    // One row: a relocated packet, or (from 0xFFFFFFF0 up) a free or defective sparing packet.
    class MapEntry : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(MapEntry)
        BITPACKER_FIXED_LAYOUT(MapEntry)
        bitpacker::UInt32LE mOriginalLocation;
        bitpacker::UInt32LE mMappedLocation;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void SetDefaults() override;
        // True when the entry moves a packet (markers are not locations).
        bool IsRelocation() const { return mOriginalLocation.GetValue() < 0xFFFFFFF0u; }
    };

    SparingTable();
    SparingTable(const SparingTable&) = delete;
    SparingTable& operator=(const SparingTable&) = delete;

    DescriptorTag mDescriptorTag;
    UdfEntityId mSparingIdentifier;
    bitpacker::UInt32LE mReallocationTableLength;
    bitpacker::reserved m_padding9;
    bitpacker::UInt32LE mSequenceNumber;
    bitpacker::array<MapEntry> mMapEntries;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

} // namespace UdfBitPacker
