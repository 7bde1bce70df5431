// ECMA-167 3/7.2 descriptor tag. The tag keeps its checksum, CRC, CRC length and location up to date
// itself: every Pack recomputes them over the whole descriptor that holds it (its parent).
#pragma once

#include "BitPacker/BitPacker.h"

#include <cstddef>
#include <cstdint>

namespace UdfBitPacker {

// ECMA-167 3/7.2.6 CRC: CRC-ITU-T, polynomial 0x1021, initial value 0, no final inversion.
std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t count);

class DescriptorTag : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(DescriptorTag)
    DescriptorTag();
    explicit DescriptorTag(bitpacker::ConstBitPtr cursor);
    DescriptorTag(const DescriptorTag& other);
    DescriptorTag& operator=(const DescriptorTag& other);

    // Not on disc.
    bool mIsUpdating = false;
    bool mDoCrc = true;
    std::uint32_t mMaxDescriptorCRCLength = 65535;

    bitpacker::UInt32LE mTagIdentifier;
    bitpacker::UInt32LE mDescriptorVersion;
    bitpacker::UInt32LE mTagChecksum;
    bitpacker::reserved m_padding3;
    bitpacker::UInt32LE mTagSerialNumber;
    bitpacker::UInt32LE mDescriptorCRC;
    bitpacker::UInt32LE mDescriptorCRCLength;
    bitpacker::UInt32LE mTagLocation;

    // Not on disc: what updating writes into mTagLocation.
    std::uint32_t mLocation = 0;

    void InitTag(std::uint16_t tagIdentifier);
    void Refresh();
    void UpdateTag(std::uint32_t location);
    // True when the stored CRC matches the descriptor's bytes as they are now.
    bool CheckDescriptorCrc();

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Pack(bitpacker::BitPtr& cursor) override;
    void Validate(rt_stream& stream) override;
    void SetDefaults() override {}
    void Dump(rt_stream& stream, std::uint32_t level) override;

private:
    void CopyState(const DescriptorTag& other);
};

} // namespace UdfBitPacker
