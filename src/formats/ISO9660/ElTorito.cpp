/*
 * Lays out the El Torito boot records field by field and gives them bootable defaults. The boot
 * record volume descriptor holds the sector of the boot catalog, whose validation entry and
 * default entry are the other two records. The order of calls in each DeclareFields is the order
 * on disc, so moving a call moves bytes.
 */
#include "formats/ISO9660/ElTorito.h"

namespace IsoBitPacker {

using namespace bitpacker;

BootRecordVolumeDescriptor::BootRecordVolumeDescriptor()
{
    DeclareRecord();
}

BootRecordVolumeDescriptor::BootRecordVolumeDescriptor(ConstBitPtr cursor)
{
    SetWidth(0);
    Unpack(cursor);
}

void BootRecordVolumeDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mHeader, "mHeader");
    t.Text(mBootSystemIdentifier, "mBootSystemIdentifier", {.maximum = 32, .fixed = true});
    t.Reserved(m_padding8, "m_padding8", 256);
    // The 7-byte header, 32 identifier bytes and 32 reserved bytes before it put this number at
    // byte 71 of the sector.
    t.Field(mBootCatalogLocation, "mBootCatalogLocation", 32);
    t.Reserved(m_padding9, "m_padding9", 8);
    t.Align(m_padding10, "m_padding10", 16384);
}

void BootRecordVolumeDescriptor::SetDefaults()
{
    mHeader.Init(kBootRecordType);
    mBootSystemIdentifier = kElToritoSystemIdentifier;
}

void BootRecordVolumeDescriptor::Validate(rt_stream& stream)
{
    mHeader.Validate(stream);
}

void ValidationEntry::DeclareFields(FieldTable& t)
{
    t.Field(mHeaderID, "mHeaderID", 8);
    t.Field(mPlatformID, "mPlatformID", 8);
    t.Reserved(m_padding11, "m_padding11", 16);
    t.Text(mManufacturerID, "mManufacturerID", {.maximum = 24, .fixed = true});
    t.Field(mChecksum, "mChecksum", 16);
    t.Field(mKeyByte1, "mKeyByte1", 8);
    t.Field(mKeyByte2, "mKeyByte2", 8);
}

void ValidationEntry::SetDefaults()
{
    mHeaderID.SetValue(1);
    mPlatformID.SetValue(0);
    // With platform and manufacturer zero, the little-endian words add up to 0x0001 + 0x55AA +
    // 0xAA55 = 0x10000, which is zero in 16 bits. Changing either of them calls for a new
    // checksum.
    mChecksum.SetValue(0x55AA);
    mKeyByte1.SetValue(0x55);
    mKeyByte2.SetValue(0xAA);
}

void DefaultEntry::DeclareFields(FieldTable& t)
{
    t.Field(mBootIndicator, "mBootIndicator", 8);
    t.Field(mBootMediaType, "mBootMediaType", 8);
    t.Field(mLoadSegment, "mLoadSegment", 16);
    t.Field(mSystemType, "mSystemType", 8);
    t.Reserved(m_padding12, "m_padding12", 8);
    t.Field(mSectorCount, "mSectorCount", 16);
    t.Field(mRelativeBlockAddress, "mRelativeBlockAddress", 32);
    t.Reserved(m_padding13, "m_padding13", 8);
}

// The sector count and block address get no value here, since they depend on the boot image.
void DefaultEntry::SetDefaults()
{
    mBootIndicator.SetValue(kBootableIndicator);
    mBootMediaType.SetValue(0);
    mLoadSegment.SetValue(kDefaultLoadSegment);
    mSystemType.SetValue(0);
}

} // namespace IsoBitPacker
