// The entry-point table of a Video CD (ENTRIES.VCD) or Super Video CD (ENTRIES.SVD): one 2048-byte
// sector, White Book / Super Video CD "Entries" file. Integers are big-endian; the track numbers
// and the MSF addresses are BCD, two digits a byte.
#pragma once

#include "BitPacker/BitPacker.h"

#include <cstdint>

namespace VcdBitPacker {

// Minutes, seconds and frames of a disc address; 75 frames a second. The sector is the logical
// one a file's extent names, 150 frames (00:02:00) before the address; below 00:02:00 it wraps.
class MsfAddress : public bitpacker::BitPacker
{
    BITPACKER_RECORD(MsfAddress)

    bitpacker::BCDIntField<unsigned int> mMinutes;
    bitpacker::BCDIntField<unsigned int> mSeconds;
    bitpacker::BCDIntField<unsigned int> mFrames;

    void DeclareFields(bitpacker::FieldTable& t) override;

    uint32_t GetSector() const;
    void SetSector(uint32_t sector);
};

class EntriesVcd : public bitpacker::BitPacker
{
public:
    class Entry : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(Entry)

        bitpacker::BCDIntField<unsigned int> mTrackNumber;
        MsfAddress mEntryAddress;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    static constexpr uint32_t kMaximumEntries = 500;
    static constexpr uint32_t kBytes = 2048;

    BITPACKER_RECORD(EntriesVcd)

    bitpacker::str mFileIdentification;
    bitpacker::IntField<unsigned int, 0, 1> mSpecificationVersionNumber;
    bitpacker::IntField<unsigned int, 0, 1> mEntriesUsed;
    bitpacker::array<Entry> mEntries;
    bitpacker::reserved m_padding0;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

} // namespace VcdBitPacker
