// The virtual allocation table of a virtual partition: the UDF 1.50 form (UDF 1.50 2.2.10) and the
// UDF 2.00 form (UDF 2.60 2.2.11). Neither carries its entry count: it follows from the byte length
// of the VAT file, which the constructor is given.
#pragma once

#include "formats/UDF/EntityIds.h"
#include "formats/UDF/UdfStrings.h"

#include <cstdint>

namespace UdfBitPacker {

class Udf1VirtualAllocationTable : public bitpacker::BitPacker
{
public:
    explicit Udf1VirtualAllocationTable(std::uint32_t length);
    Udf1VirtualAllocationTable(const Udf1VirtualAllocationTable&) = delete;
    Udf1VirtualAllocationTable& operator=(const Udf1VirtualAllocationTable&) = delete;

    std::uint32_t mLength; // not on disc
    bitpacker::array<bitpacker::UInt32LE> mVatEntries;
    UdfEntityId mEntityIdentifier;
    bitpacker::UInt32LE mPrevVatIcbLoc;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override {}
    void Validate(rt_stream& stream) override;
    void Dump(rt_stream& stream, std::uint32_t level) override;
};

class Udf2VirtualAllocationTable : public bitpacker::BitPacker
{
public:
    explicit Udf2VirtualAllocationTable(std::uint32_t length);
    Udf2VirtualAllocationTable(const Udf2VirtualAllocationTable&) = delete;
    Udf2VirtualAllocationTable& operator=(const Udf2VirtualAllocationTable&) = delete;

    std::uint32_t mLength; // not on disc
    bitpacker::UInt32LE mLengthOfHeader;
    bitpacker::UInt32LE mLengthOfImplementationUse;
    DString mLogicalVolumeIdentifier;
    bitpacker::UInt32LE mPrevVatIcbLoc;
    bitpacker::UInt32LE mNumberOfFiles;
    bitpacker::UInt32LE mNumberOfDirectories;
    bitpacker::UInt32LE mMinimumUdfReadVersion;
    bitpacker::UInt32LE mMinimumUdfWriteVersion;
    bitpacker::UInt32LE mMaximumUdfWriteVersion;
    bitpacker::reserved m_padding17;
    bitpacker::array<bitpacker::UInt32LE> mImplementationUse;
    bitpacker::array<bitpacker::UInt32LE> mVatEntries;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override {}
    void Validate(rt_stream& stream) override;
    void Pack(bitpacker::BitPtr& cursor) override;
    void Dump(rt_stream& stream, std::uint32_t level) override;

private:
    void UpdateHeaderLength();
};

} // namespace UdfBitPacker
