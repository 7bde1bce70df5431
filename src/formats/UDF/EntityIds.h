// ECMA-167 1/7.4 entity identifiers with the suffixes of UDF 2.1.5: one 24-byte head and four kinds
// that add their own 8-byte suffix. The identifier texts are set by their users.
#pragma once

#include "BitPacker/BitPacker.h"

#include <string>

namespace UdfBitPacker {

class EntityIdHeader : public bitpacker::BitPacker
{
    BITPACKER_RECORD(EntityIdHeader)
    BITPACKER_FIXED_LAYOUT(EntityIdHeader)
    bitpacker::UInt32LE mFlags;
    bitpacker::str mIdentifier;

    void DeclareFields(bitpacker::FieldTable& t) override;
    // Flags 0 and the text, cut to 23 bytes or padded with NUL bytes.
    void SetIdentifier(const std::string& text);
    // The identifier up to its first NUL byte.
    std::string GetIdentifier() const;
};

// UDF 2.1.5.3 UDF identifier suffix.
class UdfEntityId : public bitpacker::BitPacker
{
    BITPACKER_RECORD(UdfEntityId)
    BITPACKER_FIXED_LAYOUT(UdfEntityId)
    EntityIdHeader mHeader;
    bitpacker::UInt32LE mUdfRevision;
    bitpacker::UInt32LE mOsClass;
    bitpacker::UInt32LE mOsIdentifier;
    bitpacker::reserved m_padding2;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetIdentifier(const std::string& text);
};

// UDF 2.1.5.3 domain identifier suffix.
class DomainEntityId : public bitpacker::BitPacker
{
    BITPACKER_RECORD(DomainEntityId)
    BITPACKER_FIXED_LAYOUT(DomainEntityId)
    class DomainFlags : public bitpacker::AggregateBitField
    {
    public:
        bitpacker::reserved m_padding0;
        bitpacker::Flag mSoftWriteProtect;
        bitpacker::Flag mHardWriteProtect;
        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    EntityIdHeader mHeader;
    bitpacker::UInt32LE mUdfRevision;
    DomainFlags mDomainFlags;
    bitpacker::reserved m_padding1;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetIdentifier(const std::string& text);
};

class ApplicationEntityId : public bitpacker::BitPacker
{
    BITPACKER_RECORD(ApplicationEntityId)
    BITPACKER_FIXED_LAYOUT(ApplicationEntityId)
    EntityIdHeader mHeader;
    bitpacker::str mImplementationUseArea;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

// UDF 2.1.5.3 implementation identifier suffix.
class ImplementationEntityId : public bitpacker::BitPacker
{
    BITPACKER_RECORD(ImplementationEntityId)
    BITPACKER_FIXED_LAYOUT(ImplementationEntityId)
    EntityIdHeader mHeader;
    bitpacker::UInt32LE mOsClass;
    bitpacker::UInt32LE mOsIdentifier;
    bitpacker::array<bitpacker::UInt32BE> mImplementationUseArea;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

} // namespace UdfBitPacker
