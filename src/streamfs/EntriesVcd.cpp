#include "streamfs/EntriesVcd.h"

namespace VcdBitPacker {

using namespace bitpacker;

namespace {
constexpr uint32_t kFramesPerSecond = 75;
constexpr uint32_t kFramesPerMinute = 60 * kFramesPerSecond;
// A disc address counts the two-second lead-in pre-gap that logical sector 0 follows.
constexpr uint32_t kLeadInFrames = 2 * kFramesPerSecond;
} // namespace

void MsfAddress::DeclareFields(FieldTable& t)
{
    t.Field(mMinutes, "mMinutes", 8);
    t.Field(mSeconds, "mSeconds", 8);
    t.Field(mFrames, "mFrames", 8);
}

uint32_t MsfAddress::GetSector() const
{
    return (mMinutes.GetValue() * 60 + mSeconds.GetValue()) * kFramesPerSecond + mFrames.GetValue() - kLeadInFrames;
}

void MsfAddress::SetSector(uint32_t sector)
{
    sector += kLeadInFrames;
    mMinutes.SetValue(sector / kFramesPerMinute);
    mSeconds.SetValue((sector / kFramesPerSecond) % 60);
    mFrames.SetValue(sector % kFramesPerSecond);
}

void EntriesVcd::Entry::DeclareFields(FieldTable& t)
{
    t.Field(mTrackNumber, "mTrackNumber", 8);
    t.Record(mEntryAddress, "mEntryAddress");
}

void EntriesVcd::DeclareFields(FieldTable& t)
{
    // Both tables are fixed at their full size, so every one of the 500 entries is read whatever
    // the used count says, and the count is never rewritten by the table.
    t.Text(mFileIdentification, "mFileIdentification", {.indexBase = 0, .maximum = 8, .fixed = true, .memberId = 0});
    t.Field(mSpecificationVersionNumber, "mSpecificationVersionNumber", 16);
    t.Field(mEntriesUsed, "mEntriesUsed", 16);
    t.Array(mEntries, "mEntries", {.indexBase = 0, .maximum = kMaximumEntries, .fixed = true, .memberId = 1});
    t.Reserved(m_padding0, "m_padding0", 288);
}

void EntriesVcd::SetDefaults()
{
    mFileIdentification = "ENTRYVCD";
    BitPacker::SetDefaults();
}

} // namespace VcdBitPacker
