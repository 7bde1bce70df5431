/*
 * Lays out the 20-byte ICB tag and sets one up for a new entry. The flags word is a group of its
 * own, declared last, and file entries read the descriptor type in it to choose their tail.
 */
#include "formats/UDF/IcbTag.h"

namespace UdfBitPacker {

using namespace bitpacker;

void IcbTag::Flags::DeclareFields(FieldTable& t)
{
    // The first byte runs from bit 7 down to the type in bits 2 to 0: the archive flag with
    // embedded data, type 3, gives 0x23.
    t.Field(mSetGid, "mSetGid", 1);
    t.Field(mSetUid, "mSetUid", 1);
    t.Field(mArchive, "mArchive", 1);
    t.Field(mNonrelocatable, "mNonrelocatable", 1);
    t.Field(mDirIsSorted, "mDirIsSorted", 1);
    t.Field(mDescriptorType, "mDescriptorType", 3);
    t.Reserved(m_padding22, "m_padding22", 2);
    t.Field(mStream, "mStream", 1);
    t.Field(mMultiversion, "mMultiversion", 1);
    t.Field(mTransformed, "mTransformed", 1);
    t.Field(mSystem, "mSystem", 1);
    t.Field(mContiguous, "mContiguous", 1);
    t.Field(mSticky, "mSticky", 1);
}

void IcbTag::DeclareFields(FieldTable& t)
{
    t.Field(mPriorRecordedNumberOfDirectEntries, "mPriorRecordedNumberOfDirectEntries", 32);
    t.Field(mStrategyType, "mStrategyType", 16);
    t.Array(mStrategyParameter, "mStrategyParameter",
            {.indexBase = 1, .maximum = 2, .fixed = true, .elementWidth = 8});
    t.Field(mMaximumNumberOfEntries, "mMaximumNumberOfEntries", 16);
    t.Reserved(m_padding21, "m_padding21", 8);
    t.Field(mFileType, "mFileType", 8);
    t.Record(mParentIcbLocation, "mParentIcbLocation");
    t.Group(mFlags);
}

void IcbTag::InitDefaults(std::uint32_t fileType)
{
    // Strategy 4 with a maximum of one entry: an ICB holding a single direct entry.
    mStrategyType.SetValue(4);
    mMaximumNumberOfEntries.SetValue(1);
    mFileType.SetValue(fileType);
    mParentIcbLocation.SetDefaults();
    mFlags.mArchive.SetValue(true);
    mFlags.mDescriptorType.SetValue(0);
}

void IcbTag::Validate(rt_stream& stream)
{
    mParentIcbLocation.Validate(stream);
}

} // namespace UdfBitPacker
