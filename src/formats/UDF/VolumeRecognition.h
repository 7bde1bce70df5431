// The volume structure descriptors of the volume recognition sequence (ECMA-167 2/9.1): one 2048-byte
// record shape with a five-character standard identifier.
#pragma once

#include "BitPacker/BitPacker.h"

namespace UdfBitPacker {

class VolumeStructureDescriptor : public bitpacker::BitPacker
{
public:
    VolumeStructureDescriptor(const VolumeStructureDescriptor&) = delete;
    VolumeStructureDescriptor& operator=(const VolumeStructureDescriptor&) = delete;

    bitpacker::UInt32LE mStructureType;
    bitpacker::str mStandardIdentifier;
    bitpacker::UInt32LE mStructureVersion;
    // Up to the next 2048-byte boundary counted from the record's own first byte; each descriptor
    // also gives it the name its dump prints (m_padding1 to m_padding4).
    bitpacker::align mPadding;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void SetCount(std::uint64_t, std::uint64_t) override {}

protected:
    VolumeStructureDescriptor(const char* identifier, const char* paddingName);

private:
    const char* identifier;
    const char* paddingName;
};

// ECMA-167 2/9.2.
class BeginningExtendedAreaDescriptor : public VolumeStructureDescriptor
{
public:
    BeginningExtendedAreaDescriptor();
    bitpacker::align& m_padding1 = mPadding;
};

// ECMA-167 3/9.1, second edition (UDF 1.02 and 1.50).
class NSR02Descriptor : public VolumeStructureDescriptor
{
public:
    NSR02Descriptor();
    bitpacker::align& m_padding2 = mPadding;
};

// ECMA-167 3/9.1, third edition (UDF 2.00 and later).
class NSR03Descriptor : public VolumeStructureDescriptor
{
public:
    NSR03Descriptor();
    bitpacker::align& m_padding3 = mPadding;
};

// ECMA-167 2/9.3.
class TerminatingExtendedAreaDescriptor : public VolumeStructureDescriptor
{
public:
    TerminatingExtendedAreaDescriptor();
    bitpacker::align& m_padding4 = mPadding;
};

} // namespace UdfBitPacker
