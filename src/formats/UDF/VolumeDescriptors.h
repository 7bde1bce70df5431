// The anchor, primary and terminating descriptors of the UDF volume structure (ECMA-167 3/10.2,
// 3/10.1, 3/10.9), 512 bytes each.
#pragma once

#include "formats/UDF/AllocationDescriptors.h"
#include "formats/UDF/DescriptorTag.h"
#include "formats/UDF/EntityIds.h"
#include "formats/UDF/UdfStrings.h"

#include <cstdint>
#include <span>

namespace UdfBitPacker {

// ECMA-167 3/10.2 anchor volume descriptor pointer.
class AnchorVolumeDescriptorPointer : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(AnchorVolumeDescriptorPointer)
    AnchorVolumeDescriptorPointer();
    // Not copyable, so functions have to take the descriptor by reference or pointer.
    AnchorVolumeDescriptorPointer(const AnchorVolumeDescriptorPointer&) = delete;
    AnchorVolumeDescriptorPointer& operator=(const AnchorVolumeDescriptorPointer&) = delete;

    // SetDefaults gives it identifier 2.
    DescriptorTag mDescriptorTag;
    // Location and byte length of the main descriptor sequence; Validate checks the length as well
    // as the extent itself.
    ExtentDescriptor mMainVolumeDescriptorSequenceExtent;
    // The same for the second copy of the sequence, which a reader can turn to when the main one
    // is unreadable.
    ExtentDescriptor mReserveVolumeDescriptorSequenceExtent;
    bitpacker::reserved m_padding5;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
    // The layout has no array whose size could vary, so a count changes nothing.
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

// ECMA-167 3/10.1 primary volume descriptor.
class PrimaryVolumeDescriptor : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(PrimaryVolumeDescriptor)
    PrimaryVolumeDescriptor();
    // Every field from the descriptor's bytes; nothing is taken from beyond them.
    explicit PrimaryVolumeDescriptor(std::span<const std::uint8_t> bytes);
    PrimaryVolumeDescriptor(const PrimaryVolumeDescriptor&) = delete;
    PrimaryVolumeDescriptor& operator=(const PrimaryVolumeDescriptor&) = delete;

    DescriptorTag mDescriptorTag;
    bitpacker::UInt32LE mVolumeDescriptorSequenceNumber;
    bitpacker::UInt32LE mPrimaryVolumeDescriptorNumber;
    // 32 bytes including the compression identifier and the length byte; both constructors set
    // this, as a DString is 2 bytes long by default.
    DString mVolumeIdentifier;
    // Position of this volume in its set, counted from 1; the maximum next to it is 1 for a single
    // volume.
    bitpacker::UInt32LE mVolumeSequenceNumber;
    bitpacker::UInt32LE mMaximumVolumeSequenceNumber;
    bitpacker::UInt32LE mInterchangeLevel;
    bitpacker::UInt32LE mMaximumInterchangeLevel;
    // Bit mask in which bit n stands for character set n.
    bitpacker::UInt32LE mCharacterSetList;
    bitpacker::UInt32LE mMaximumCharacterSetList;
    // 128 bytes, set by both constructors like the volume identifier.
    DString mVolumeSetIdentifier;
    OstaCs0Charspec mDescriptorCharacterSet;
    OstaCs0Charspec mExplanatoryCharacterSet;
    ExtentDescriptor mVolumeAbstract;
    ExtentDescriptor mVolumeCopyrightNotice;
    ApplicationEntityId mApplicationIdentifier;
    TimeStamp mRecordingDateAndTime;
    ImplementationEntityId mImplementationIdentifier;
    // 64 bytes kept as they are; Validate does not look at them.
    bitpacker::str mImplementationUse;
    bitpacker::UInt32LE mPredecessorVolumeDescriptorSequenceLocation;
    bitpacker::UInt32LE mFlags;
    // The last 22 bytes of the 512.
    bitpacker::reserved m_padding4;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
    // Every field has a fixed size, so there is nothing for a count to resize.
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

// ECMA-167 3/10.9 terminating descriptor.
class TerminatingDescriptor : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(TerminatingDescriptor)
    TerminatingDescriptor();
    TerminatingDescriptor(const TerminatingDescriptor&) = delete;
    TerminatingDescriptor& operator=(const TerminatingDescriptor&) = delete;

    // SetDefaults gives it identifier 8; apart from the tag the record holds only reserved bytes.
    DescriptorTag mDescriptorTag;
    bitpacker::reserved m_padding15;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
};

} // namespace UdfBitPacker
