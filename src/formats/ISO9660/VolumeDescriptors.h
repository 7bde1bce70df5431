// The ISO 9660 volume descriptor set: the header every descriptor opens with (ECMA-119 8.1), the
// primary and supplementary volume descriptor (8.4, 8.5) and the set terminator (8.3).
#pragma once

#include "BitPacker/ISO/asciiint.h"
#include "formats/ISO9660/BothEndianAndDates.h"
#include "formats/ISO9660/DirectoryRecords.h"

#include <cstdint>
#include <span>

namespace IsoBitPacker {

// ECMA-119 8.1 volume descriptor header: type, "CD001", version. Built from a sector it holds
// whatever the sector says; the set reader compares the identifier itself. A record built from a
// sector keeps its numbers in the sector's bytes, which must outlive it.
class VolumeDescriptor : public bitpacker::BitPacker
{
    BITPACKER_RECORD(VolumeDescriptor)
    BITPACKER_FIXED_LAYOUT(VolumeDescriptor)
    explicit VolumeDescriptor(std::span<const std::uint8_t> sector);

    bitpacker::UInt32BE mVolumeDescriptorType;
    bitpacker::str mStandardIdentifier;
    bitpacker::UInt32BE mVolumeDescriptorVersion;

    // The header of a descriptor of this type (ECMA-119 8.1.1): "CD001", version 1.
    void Init(std::uint32_t descriptorType);

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

// ECMA-119 8.4 primary volume descriptor. With type 2 it is the supplementary descriptor (8.5),
// whose volume flags and escape sequences lie in bytes the primary descriptor keeps zero. The
// identifiers are byte strings of their full length: the writer pads them with blanks and, for a
// Joliet tree, stores two-byte characters in them.
class PrimaryVolumeDescriptor : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(PrimaryVolumeDescriptor)
    // ECMA-119 8.4.26.1 date and time: sixteen digit characters and an offset from Greenwich. A
    // date nobody set holds NUL bytes, which ECMA-119 reads as "not specified".
    class VolumeDate : public bitpacker::BitPacker
    {
    public:
        BITPACKER_FIXED_LAYOUT(VolumeDate)
        VolumeDate();
        VolumeDate(const VolumeDate& other);
        VolumeDate& operator=(const VolumeDate& other);

        ascii_uint mYear;
        ascii_uint mMonth;
        ascii_uint mDay;
        ascii_uint mHour;
        ascii_uint mMinute;
        ascii_uint mSecond;
        ascii_uint mHundredths;
        bitpacker::Int32BE mGMTOffset;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void Validate(rt_stream& stream) override;
        void SetCount(std::uint64_t, std::uint64_t) override {}

    private:
        void DeclareDigits();
    };

    PrimaryVolumeDescriptor();
    // The whole descriptor from a sector (bound to its bytes, which must outlive it); nothing is
    // read beyond the bytes given, and a root record that would push the descriptor past them is
    // refused by the cursor.
    explicit PrimaryVolumeDescriptor(std::span<const std::uint8_t> sector);
    PrimaryVolumeDescriptor(const PrimaryVolumeDescriptor&) = delete;
    PrimaryVolumeDescriptor& operator=(const PrimaryVolumeDescriptor&) = delete;

    VolumeDescriptor mHeader;
    bitpacker::UInt32BE mVolumeFlags;
    SpacePadString mSystemIdentifier;
    SpacePadString mVolumeIdentifier;
    bitpacker::reserved m_padding4;
    bothways32 mVolumeSpaceSize;
    bitpacker::array<bitpacker::UInt32BE> mEscapeSequences;
    bothways16 mVolumeSetSize;
    bothways16 mVolumeSequenceNumber;
    bothways16 mLogicalBlockSize;
    bothways32 mPathTableSize;
    bitpacker::UInt32LE mLPathTableLoc;
    bitpacker::UInt32LE mOptLPathTableLoc;
    bitpacker::UInt32BE mMPathTableLoc;
    bitpacker::UInt32BE mOptMPathTableLoc;
    DirectoryRecord mRootDirectoryRecord;
    SpacePadString mVolumeSetIdentifier;
    SpacePadString mPublisherIdentifier;
    SpacePadString mDataPreparerIdentifier;
    SpacePadString mApplicationIdentifier;
    SpacePadString mCopyrightIdentifier;
    SpacePadString mAbstractIdentifier;
    SpacePadString mBibliographicIdentifier;
    VolumeDate mVolumeCreationDate;
    VolumeDate mVolumeModificationDate;
    VolumeDate mVolumeExpirationDate;
    VolumeDate mVolumeEffectiveDate;
    bitpacker::UInt32BE mFileStructureVersion;
    bitpacker::reserved m_padding5;
    bitpacker::str mApplicationUse;
    // Up to the sector's end, counted from the descriptor's first byte.
    bitpacker::align m_padding6;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}

private:
    void DeclareCounts();
};

// ECMA-119 8.3 volume descriptor set terminator.
class VolumeDescriptorSetTerminator : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(VolumeDescriptorSetTerminator)
    VolumeDescriptorSetTerminator();
    VolumeDescriptorSetTerminator(const VolumeDescriptorSetTerminator&) = delete;
    VolumeDescriptorSetTerminator& operator=(const VolumeDescriptorSetTerminator&) = delete;

    VolumeDescriptor mHeader;
    bitpacker::align m_padding7;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

// ECMA-119 8.1.1 volume descriptor types.
constexpr std::uint32_t kBootRecordType = 0;
constexpr std::uint32_t kPrimaryDescriptorType = 1;
constexpr std::uint32_t kSupplementaryDescriptorType = 2;
constexpr std::uint32_t kPartitionDescriptorType = 3;
constexpr std::uint32_t kSetTerminatorType = 255;
inline constexpr const char* kStandardIdentifier = "CD001";

} // namespace IsoBitPacker
