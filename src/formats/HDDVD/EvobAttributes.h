// HD DVD advanced content: the attribute set of one enhanced video object (EVOB) as the advanced
// video title set information lists it (DVD Specifications for High Density Read-Only Disc, Video,
// VTS_EVOB_ATR), with its audio, down-mix, sub-picture and palette entries. Reserved runs are not
// kept: what a file held there packs back as zero bits. Code values are carried, bounded and never
// named.
#pragma once

#include "BitPacker/BitPacker.h"

namespace HdDvdBitPacker {

using Value = bitpacker::IntField<unsigned int, 0, 1>;

// One audio stream, main or sub.
class EVOB_AMST_ATR : public bitpacker::BitPacker
{
    BITPACKER_RECORD(EVOB_AMST_ATR)
    BITPACKER_FIXED_LAYOUT(EVOB_AMST_ATR)
    Value mAudio_code_mode;
    bitpacker::reserved m_padding0;
    Value mfs;
    bitpacker::reserved m_padding1;
    Value mQuantization_DRC;
    Value mNumber_of_Audio_channels;
    Value mApplication_flag;
    bitpacker::reserved m_padding2;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
};

// One sub-picture stream: its coding and the decoding stream of each display variant.
class EVOB_SPST_ATR : public bitpacker::BitPacker
{
    BITPACKER_RECORD(EVOB_SPST_ATR)
    BITPACKER_FIXED_LAYOUT(EVOB_SPST_ATR)
    Value mSub_picture_coding_mode;
    bitpacker::reserved m_padding6;
    Value mHD_43;
    Value mHD_43_Decoding_stream_number;
    bitpacker::reserved m_padding7;
    Value mSD_Wide;
    Value mSD_Wide_Decoding_stream_number;
    bitpacker::reserved m_padding8;
    Value mSD_LB;
    Value mSD_LB_Decoding_stream_number;
    bitpacker::reserved m_padding9;
    Value mSD_PS;
    Value mSD_PS_Decoding_stream_number;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

// One sub-picture palette entry.
class EVOB_SP_PLT : public bitpacker::BitPacker
{
    BITPACKER_RECORD(EVOB_SP_PLT)
    BITPACKER_FIXED_LAYOUT(EVOB_SP_PLT)
    bitpacker::reserved m_padding10;
    Value mY;
    Value mCr;
    Value mCb;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

// One left/right coefficient pair of a down-mix.
class COEF : public bitpacker::BitPacker
{
    BITPACKER_RECORD(COEF)
    BITPACKER_FIXED_LAYOUT(COEF)
    Value mCOEFL;
    Value mCOEFR;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

class EVOB_DM_COEF : public bitpacker::BitPacker
{
    BITPACKER_RECORD(EVOB_DM_COEF)
    BITPACKER_FIXED_LAYOUT(EVOB_DM_COEF)
    Value mPHL;
    bitpacker::reserved m_padding3;
    Value mPHR;
    bitpacker::reserved m_padding4;
    bitpacker::array<COEF> mCOEF;
    bitpacker::reserved m_padding5;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

class VTS_EVOB_ATR : public bitpacker::BitPacker
{
public:
    class EVOB_TY : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(EVOB_TY)
        BITPACKER_FIXED_LAYOUT(EVOB_TY)
        bitpacker::reserved m_padding11;
        Value mAdvanced_stream_existence;
        Value mSub_Video_existence;
        Value mSub_Audio_existence;
        bitpacker::reserved m_padding12;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void Validate(rt_stream& stream) override;
    };

    // Main and sub video attributes share their names, so a failure reads the same in both.
    class EVOB_VM_ATR : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(EVOB_VM_ATR)
        BITPACKER_FIXED_LAYOUT(EVOB_VM_ATR)
        Value mVideo_compression_mode;
        Value mTV_system;
        Value mAspect_ratio;
        Value mCC1;
        Value mCC2;
        Value mSource_picture_progressive_mode;
        bitpacker::reserved m_padding13;
        Value mSource_picture_letterboxed;
        Value mFilm_camera_mode;
        Value mSource_picture_resolution;
        Value mApplication_flag;
        bitpacker::reserved m_padding14;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void Validate(rt_stream& stream) override;
    };

    class EVOB_VS_ATR : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(EVOB_VS_ATR)
        BITPACKER_FIXED_LAYOUT(EVOB_VS_ATR)
        Value mVideo_compression_mode;
        Value mTV_system;
        Value mAspect_ratio;
        bitpacker::reserved m_padding15;
        Value mSource_picture_progressive_mode;
        bitpacker::reserved m_padding16;
        Value mSource_picture_letterboxed;
        Value mFilm_camera_mode;
        Value mSource_picture_resolution;
        Value mLuma_flag;
        bitpacker::reserved m_padding17;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void Validate(rt_stream& stream) override;
    };

    class EVOB_VS_LUMA : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(EVOB_VS_LUMA)
        BITPACKER_FIXED_LAYOUT(EVOB_VS_LUMA)
        Value mStart_Value_Of_Y;
        Value mEnd_Value_Of_Y;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void SetDefaults() override;
    };

    // The stream counts never size these tables: every entry is always there.
    class EVOB_AMST_ATRT : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(EVOB_AMST_ATRT)
        BITPACKER_FIXED_LAYOUT(EVOB_AMST_ATRT)
        bitpacker::array<EVOB_AMST_ATR> mEVOB_AMST_ATR;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    class EVOB_DM_COEFT : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(EVOB_DM_COEFT)
        BITPACKER_FIXED_LAYOUT(EVOB_DM_COEFT)
        bitpacker::array<EVOB_DM_COEF> mEVOB_DM_COEF;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    class EVOB_SPST_ATRT : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(EVOB_SPST_ATRT)
        BITPACKER_FIXED_LAYOUT(EVOB_SPST_ATRT)
        bitpacker::array<EVOB_SPST_ATR> mEVOB_SPST_ATR;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    BITPACKER_RECORD(VTS_EVOB_ATR)
    BITPACKER_FIXED_LAYOUT(VTS_EVOB_ATR)
    EVOB_TY mEVOB_TY;
    EVOB_VM_ATR mEVOB_VM_ATR;
    EVOB_VS_ATR mEVOB_VS_ATR;
    EVOB_VS_LUMA mEVOB_VS_LUMA;
    bitpacker::reserved m_padding18;
    Value mEVOB_AMST_Ns;
    EVOB_AMST_ATRT mEVOB_AMST_ATRT;
    EVOB_DM_COEFT mEVOB_DM_COEFT;
    Value mEVOB_ASST_Ns;
    EVOB_AMST_ATRT mEVOB_ASST_ATRT;
    bitpacker::reserved m_padding19;
    Value mEVOB_SPST_Ns;
    EVOB_SPST_ATRT mEVOB_SPST_ATRT;
    bitpacker::array<EVOB_SP_PLT> mEVOB_SDSP_PLT;
    bitpacker::array<EVOB_SP_PLT> mEVOB_HDSP_PLT;
    bitpacker::reserved m_padding20;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
};

} // namespace HdDvdBitPacker
