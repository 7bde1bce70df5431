// The 6144-byte reserved-space allocation table that begins with "RSAT": a header, a user area and a
// map of 992 items, one per 16-sector block, telling where a moved block now lies. Big-endian, no
// descriptor tag.
#pragma once

#include "BitPacker/BitPacker.h"

#include <cstdint>

namespace UdfBitPacker {

class SD_RSAT : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(SD_RSAT)
    // The holder of the item list; every operation of the table goes straight to the list.
    class RSAT_MAPT : public bitpacker::AggregateBitField
    {
    public:
        class RSAT_ITEM : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(RSAT_ITEM)
            BITPACKER_FIXED_LAYOUT(RSAT_ITEM)
            bitpacker::UInt32BE mMSTAT;
            bitpacker::reserved m_padding3;
            bitpacker::UInt32BE mACTUAL_LOC;

            void DeclareFields(bitpacker::FieldTable& t) override;
            void SetDefaults() override;
            void Validate(rt_stream&) override {}
        };

        bitpacker::array<RSAT_ITEM> mRSAT_ITEM;
        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    SD_RSAT();
    SD_RSAT(const SD_RSAT&) = delete;
    SD_RSAT& operator=(const SD_RSAT&) = delete;

    bitpacker::str mRSAT_ID;
    bitpacker::reserved m_padding0;
    bitpacker::UInt32BE mRSAT_COUNT;
    bitpacker::UInt32BE mRSAT_FMT_ID;
    bitpacker::UInt32BE mPREV_RSAT;
    bitpacker::reserved m_padding1;
    bitpacker::UInt32BE mEND_DATA;
    bitpacker::UInt32BE mRSAT_MAPT_SA;
    bitpacker::UInt32BE mRSAT_MAPT_SZ;
    bitpacker::reserved m_padding2;
    bitpacker::array<bitpacker::UInt32BE> mRSAT_UD;
    RSAT_MAPT mRSAT_MAPT;
    bitpacker::reserved m_padding4;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

} // namespace UdfBitPacker
