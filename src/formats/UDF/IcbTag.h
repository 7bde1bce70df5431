// ECMA-167 4/14.6 ICB tag (UDF 2.3.5): strategy, file type and the allocation flags of an entry.
#pragma once

#include "formats/UDF/AllocationDescriptors.h"

#include <cstdint>

namespace UdfBitPacker {

// Precedes the variable part in both file entry forms, and its flags must be taken before the
// entry's tail can be chosen.
class IcbTag : public bitpacker::BitPacker
{
    BITPACKER_RECORD(IcbTag)
    BITPACKER_FIXED_LAYOUT(IcbTag)
    // The little-endian flags word, its bits declared most significant first within each byte.
    class Flags : public bitpacker::AggregateBitField
    {
    public:
        bitpacker::Flag mSetGid;
        bitpacker::Flag mSetUid;
        bitpacker::Flag mArchive;
        bitpacker::Flag mNonrelocatable;
        bitpacker::Flag mDirIsSorted;
        // Three bits: 0 selects short allocation descriptors, 1 long ones, 3 data embedded in the
        // entry.
        bitpacker::UInt32LE mDescriptorType;
        bitpacker::reserved m_padding22;
        bitpacker::Flag mStream;
        bitpacker::Flag mMultiversion;
        bitpacker::Flag mTransformed;
        bitpacker::Flag mSystem;
        bitpacker::Flag mContiguous;
        bitpacker::Flag mSticky;
        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    bitpacker::UInt32LE mPriorRecordedNumberOfDirectEntries;
    bitpacker::UInt32LE mStrategyType;
    bitpacker::array<bitpacker::UInt32LE> mStrategyParameter;
    bitpacker::UInt32LE mMaximumNumberOfEntries;
    bitpacker::reserved m_padding21;
    // What the entry describes, for example 4 for a directory or 5 for an ordinary file.
    bitpacker::UInt32LE mFileType;
    LogicalBlockAddress mParentIcbLocation;
    Flags mFlags;

    // Sets the defaults in place of SetDefaults, which is empty: calling that one leaves the tag
    // as it was.
    void InitDefaults(std::uint32_t fileType);

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override {}
    void Validate(rt_stream& stream) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

} // namespace UdfBitPacker
