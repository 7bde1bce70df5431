// The El Torito records (El Torito 1.0): the boot record volume descriptor that points at the boot
// catalog (2.0), and the catalog's validation entry (2.1) and initial/default entry (2.2). Their
// defaults describe a bootable x86 entry; the boot image logic sets the rest.
#pragma once

#include "formats/ISO9660/VolumeDescriptors.h"

#include <cstdint>

namespace IsoBitPacker {

// El Torito 2.0 boot record volume descriptor: descriptor type 0 in the ISO 9660 set.
class BootRecordVolumeDescriptor : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(BootRecordVolumeDescriptor)
    BootRecordVolumeDescriptor();
    // The descriptor from the sector under the cursor, bound to its bytes; the cursor's buffer
    // bounds what is read.
    explicit BootRecordVolumeDescriptor(bitpacker::ConstBitPtr cursor);
    BootRecordVolumeDescriptor(const BootRecordVolumeDescriptor&) = delete;
    BootRecordVolumeDescriptor& operator=(const BootRecordVolumeDescriptor&) = delete;

    VolumeDescriptor mHeader;
    bitpacker::str mBootSystemIdentifier;
    bitpacker::reserved m_padding8;
    // Sector of the boot catalog.
    bitpacker::UInt32LE mBootCatalogLocation;
    bitpacker::reserved m_padding9;
    bitpacker::align m_padding10;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

// El Torito 2.1 validation entry, the first 32 bytes of the boot catalog. The default checksum makes
// the sixteen little-endian words of a default entry sum to zero.
class ValidationEntry : public bitpacker::BitPacker
{
    BITPACKER_RECORD(ValidationEntry)
    BITPACKER_FIXED_LAYOUT(ValidationEntry)
    bitpacker::UInt32BE mHeaderID;
    bitpacker::UInt32BE mPlatformID;
    bitpacker::reserved m_padding11;
    bitpacker::str mManufacturerID;
    bitpacker::UInt32LE mChecksum;
    bitpacker::UInt32BE mKeyByte1;
    bitpacker::UInt32BE mKeyByte2;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

// El Torito 2.2 initial/default entry. Only its first 13 bytes carry values; the rest of the 32-byte
// entry and of the catalog sector is zero.
class DefaultEntry : public bitpacker::BitPacker
{
    BITPACKER_RECORD(DefaultEntry)
    BITPACKER_FIXED_LAYOUT(DefaultEntry)
    bitpacker::UInt32BE mBootIndicator;
    // El Torito media type: 0 no emulation, 1-3 floppy emulation, 4 hard disk emulation.
    bitpacker::UInt32BE mBootMediaType;
    bitpacker::UInt32LE mLoadSegment;
    bitpacker::UInt32BE mSystemType;
    bitpacker::reserved m_padding12;
    // Emulated 512-byte sectors loaded at boot.
    bitpacker::UInt32LE mSectorCount;
    bitpacker::UInt32LE mRelativeBlockAddress;
    bitpacker::reserved m_padding13;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

inline constexpr const char* kElToritoSystemIdentifier = "EL TORITO SPECIFICATION";
constexpr std::uint32_t kBootableIndicator = 0x88;
constexpr std::uint32_t kDefaultLoadSegment = 0x7C0;

} // namespace IsoBitPacker
