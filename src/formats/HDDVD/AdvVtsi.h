// HD DVD advanced content: the advanced video title set information, /HVDVD_TS/HVA00001.VTI (DVD
// Specifications for High Density Read-Only Disc, Video, ADV_VTSI): the management table, the EVOB
// attribute table and the EVOB information table, each starting on a 2048-byte boundary of the
// file. The tables sit where the sizes before them end; their start addresses in the management
// table are carried but not followed. Counts are read as the file gives them (bounded only by the
// bytes that hold them); Validate reports the ones the format does not allow.
#pragma once

#include "formats/HDDVD/EvobAttributes.h"

namespace HdDvdBitPacker {

class VTS_EVOB_ATR_SRP : public bitpacker::BitPacker
{
    BITPACKER_RECORD(VTS_EVOB_ATR_SRP)
    BITPACKER_FIXED_LAYOUT(VTS_EVOB_ATR_SRP)
    Value mVTS_EVOB_ATR_SA;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

class VTS_EVOBI_SRP : public bitpacker::BitPacker
{
    BITPACKER_RECORD(VTS_EVOBI_SRP)
    BITPACKER_FIXED_LAYOUT(VTS_EVOBI_SRP)
    Value mVTS_EVOBI_SA;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

class VTS_EVOBI : public bitpacker::BitPacker
{
public:
    class EVOB_ID : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(EVOB_ID)
        BITPACKER_FIXED_LAYOUT(EVOB_ID)
        Value mApplication_type;
        bitpacker::reserved m_padding21;
        Value mA0_GAP_LOC;
        Value mA1_GAP_LOC;
        bitpacker::reserved m_padding22;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    BITPACKER_RECORD(VTS_EVOBI)
    BITPACKER_FIXED_LAYOUT(VTS_EVOBI)
    EVOB_ID mEVOB_ID;
    // All 255 bytes, NUL padding included; readers trim.
    bitpacker::str mEVOB_FNAME;
    bitpacker::reserved m_padding23;
    Value mEVOB_ADR_OFS;
    Value mEVOB_ATRN;
    Value mEVOB_V_S_PTM;
    Value mEVOB_V_E_PTM;
    Value mEVOB_SZ;
    Value mEVOB_INDEX;
    bitpacker::reserved m_padding24;
    Value mEVOB_FIRST_SCR;
    Value mPREV_EVOB_LAST_SCR;
    bitpacker::array<Value> mEVOB_A_STP_PTM;
    bitpacker::array<Value> mEVOB_A_GAP_LEN;
    bitpacker::reserved m_padding25;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
};

class ADV_VTSI : public bitpacker::BitPacker
{
public:
    class ADV_VTSI_MAT : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(ADV_VTSI_MAT)
        BITPACKER_FIXED_LAYOUT(ADV_VTSI_MAT)
        bitpacker::str mVTS_ID;
        bitpacker::reserved m_padding26;
        Value mVTSI_EA;
        Value mADV_VERN;
        Value mADV_VTS_CAT;
        bitpacker::reserved m_padding27;
        Value mVTSI_MAT_EA;
        bitpacker::reserved m_padding28;
        Value mVTS_EVOB_ATRT_SA;
        Value mVTS_EVOBIT_SA;
        bitpacker::reserved m_padding29;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void Validate(rt_stream& stream) override;
    };

    // Search pointer i and attribute set i belong together; both arrays follow the header's count,
    // which takes the count of whichever array was resized last.
    class VTS_EVOB_ATRT : public bitpacker::BitPacker
    {
    public:
        class VTS_EVOB_ATRTI : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(VTS_EVOB_ATRTI)
            BITPACKER_FIXED_LAYOUT(VTS_EVOB_ATRTI)
            Value mVTS_EVOB_ATR_Ns;
            bitpacker::reserved m_padding31;
            Value mVTS_EVOB_ATRT_EA;

            void DeclareFields(bitpacker::FieldTable& t) override;
            void Validate(rt_stream& stream) override;
        };

        BITPACKER_RECORD(VTS_EVOB_ATRT)
        BITPACKER_FIXED_LAYOUT(VTS_EVOB_ATRT)
        VTS_EVOB_ATRTI mVTS_EVOB_ATRTI;
        bitpacker::array<VTS_EVOB_ATR_SRP> mVTS_EVOB_ATR_SRP;
        bitpacker::array<VTS_EVOB_ATR> mVTS_EVOB_ATR;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    class VTS_EVOBIT : public bitpacker::BitPacker
    {
    public:
        class VTS_EVOBITI : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(VTS_EVOBITI)
            BITPACKER_FIXED_LAYOUT(VTS_EVOBITI)
            Value mEVOB_Ns;
            Value mVTS_EVOBIT_EA;

            void DeclareFields(bitpacker::FieldTable& t) override;
            void Validate(rt_stream& stream) override;
        };

        BITPACKER_RECORD(VTS_EVOBIT)
        BITPACKER_FIXED_LAYOUT(VTS_EVOBIT)
        VTS_EVOBITI mVTS_EVOBITI;
        bitpacker::array<VTS_EVOBI_SRP> mVTS_EVOBI_SRP;
        bitpacker::array<VTS_EVOBI> mVTS_EVOBI;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    BITPACKER_RECORD(ADV_VTSI)
    BITPACKER_FIXED_LAYOUT(ADV_VTSI)
    ADV_VTSI_MAT mADV_VTSI_MAT;
    bitpacker::align m_padding30;
    VTS_EVOB_ATRT mVTS_EVOB_ATRT;
    bitpacker::align m_padding32;
    VTS_EVOBIT mVTS_EVOBIT;
    bitpacker::align m_padding33;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

} // namespace HdDvdBitPacker
