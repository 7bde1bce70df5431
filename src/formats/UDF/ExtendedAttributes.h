// Extended attributes (ECMA-167 4/14.10) with the implementation-use attributes of UDF 3.3.4 that
// the file system writes. The space and the implementation-use attribute refer to records owned by
// their caller (bitpacker::BitFieldPointer), which keeps them alive while they are used.
#pragma once

#include "formats/UDF/DescriptorTag.h"
#include "formats/UDF/EntityIds.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace UdfBitPacker {

class ExtendedAttributesSpace : public bitpacker::BitPacker
{
public:
    // ECMA-167 4/14.10.1 extended attribute header descriptor; computes its two locations itself.
    class EASpaceHeader : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(EASpaceHeader)
        BITPACKER_FIXED_LAYOUT(EASpaceHeader)

        std::uint32_t mUdfVersion = 0x0102; // not on disc
        bool mIsUpdating = false;           // not on disc
        DescriptorTag mDescriptorTag;
        bitpacker::UInt32LE mImplementationAttributesLocation;
        bitpacker::UInt32LE mApplicationAttributesLocation;

        void InitDefaults(std::uint32_t udfVersion);
        void UpdateLocations();

        void DeclareFields(bitpacker::FieldTable& t) override;
        void SetDefaults() override {}
        void Pack(bitpacker::BitPtr& cursor) override;
        void Validate(rt_stream& stream) override;
        void Dump(rt_stream& stream, std::uint32_t level) override;
        void SetCount(std::uint64_t, std::uint64_t) override {}
    };

    explicit ExtendedAttributesSpace(std::uint32_t udfVersion);
    // The header from the area's first bytes; the lists stay empty.
    explicit ExtendedAttributesSpace(std::span<const std::uint8_t> bytes);
    ExtendedAttributesSpace(const ExtendedAttributesSpace&) = delete;
    ExtendedAttributesSpace& operator=(const ExtendedAttributesSpace&) = delete;

    EASpaceHeader mHeader;
    bitpacker::array<bitpacker::BitFieldPointer> mFileSystemAttributes;
    bitpacker::array<bitpacker::BitFieldPointer> mImplementationAttributes;
    bitpacker::array<bitpacker::BitFieldPointer> mApplicationAttributes;
    bitpacker::align m_padding24;

    void InitDefaults(std::uint32_t udfVersion);

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override {}
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

// ECMA-167 4/14.10.2 head of every attribute; its length is its parent's size.
class EAHeader : public bitpacker::BitPacker
{
    BITPACKER_RECORD(EAHeader)
    BITPACKER_FIXED_LAYOUT(EAHeader)

    bitpacker::UInt32LE mAttributeType;
    bitpacker::UInt32BE mAttributeSubtype;
    bitpacker::reserved m_padding25;
    bitpacker::UInt32LE mAttributeLength;

    void SetAttributeType(std::uint32_t type, std::uint32_t subtype);
    void UpdateLength();

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override {}
    void Pack(bitpacker::BitPtr& cursor) override;
    void Validate(rt_stream& stream) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

// ECMA-167 4/14.10.8 implementation use extended attribute with the header checksum of UDF 3.3.4.1.
class ImplementationUseExtendedAttribute : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(ImplementationUseExtendedAttribute)
    explicit ImplementationUseExtendedAttribute(const std::string& identifier);
    explicit ImplementationUseExtendedAttribute(std::span<const std::uint8_t> bytes);
    ImplementationUseExtendedAttribute(const ImplementationUseExtendedAttribute&) = delete;
    ImplementationUseExtendedAttribute& operator=(const ImplementationUseExtendedAttribute&) = delete;

    bool mIsUpdating = false; // not on disc
    EAHeader mHeader;
    bitpacker::UInt32LE mImplementationUseLength;
    UdfEntityId mImplementationIdentifier;
    bitpacker::UInt32LE mHeaderChecksum;
    bitpacker::BitFieldPointer mImpUse;
    bitpacker::align m_padding27;

    void InitDefaults(const std::string& identifier);
    void Update();
    std::uint16_t ComputeHeaderChecksum();

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override {}
    void Pack(bitpacker::BitPtr& cursor) override;
    void Validate(rt_stream& stream) override;
    void Dump(rt_stream& stream, std::uint32_t level) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

// UDF 3.3.4.5.1.1 "*UDF FreeEASpace" content.
class FreeEASpaceImpUse : public bitpacker::BitPacker
{
public:
    FreeEASpaceImpUse();
    FreeEASpaceImpUse(const FreeEASpaceImpUse&) = delete;
    FreeEASpaceImpUse& operator=(const FreeEASpaceImpUse&) = delete;

    bitpacker::str mFreeSpace;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

// UDF 3.3.4.5.1.2 "*UDF DVD CGMS Info" content.
class CgmsEAImpUse : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(CgmsEAImpUse)
    CgmsEAImpUse();
    explicit CgmsEAImpUse(std::span<const std::uint8_t> bytes);
    CgmsEAImpUse(const CgmsEAImpUse&) = delete;
    CgmsEAImpUse& operator=(const CgmsEAImpUse&) = delete;

    bitpacker::UInt32BE mCgmsInformation;
    bitpacker::UInt32BE mDataStructureType;
    bitpacker::array<bitpacker::UInt32BE> mProtectionSystemInformation;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream&) override {}
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

// The extended attribute area of a file entry: an attached space, then padding up to the length the
// entry records.
class ExtendedAttributesPtr : public bitpacker::BitPacker
{
public:
    ExtendedAttributesPtr();
    ExtendedAttributesPtr(const ExtendedAttributesPtr&) = delete;
    // The same space reference, padding and fixed size.
    ExtendedAttributesPtr& operator=(const ExtendedAttributesPtr& other);

    bitpacker::BitFieldPointer mEASpacePtr;
    bitpacker::str mPadding;
    std::uint64_t fixedSize = 0; // not on disc

    void SetFixedSize(std::uint64_t size);

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Dump(rt_stream& stream, std::uint32_t level) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

// Byte offsets of the implementation-use attributes of an extended attribute area, from its
// implementation attributes location up to its application attributes location (clipped to the
// area). An attribute shorter than its head or reaching past the area is refused, so a damaged
// length can neither stall the walk nor lead it outside the area.
std::vector<std::size_t> FindImplementationUseAttributes(std::span<const std::uint8_t> area);

} // namespace UdfBitPacker
