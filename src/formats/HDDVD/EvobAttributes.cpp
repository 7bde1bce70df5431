/*
 * Describes the attribute set of one EVOB as nested bit-field records and bounds the codes in
 * them. VTS_EVOB_ATR ties the smaller records together: its DeclareFields places them one after
 * another, and its Validate calls their checks in the same order. The arrays have fixed sizes, so
 * each set takes 1024 bytes whatever its stream counts say. That constant size is what lets the
 * sets follow one another in the attribute table.
 */
#include "formats/HDDVD/EvobAttributes.h"

// Every member is declared under its own name.
#define HD_FIELD(member, bits) t.Field(member, #member, bits)
#define HD_RESERVED(member, bits) t.Reserved(member, #member, bits)
// Passes the condition that has to hold; a value equal to the limit is accepted.
#define HD_AT_MOST(member, limit) ReportValidationFailure(stream, member.GetValue() <= (limit), #member)

namespace HdDvdBitPacker {

using namespace bitpacker;

void EVOB_AMST_ATR::DeclareFields(FieldTable& t)
{
    HD_FIELD(mAudio_code_mode, 6);
    HD_RESERVED(m_padding0, 2);
    HD_FIELD(mfs, 3);
    HD_RESERVED(m_padding1, 5);
    HD_FIELD(mQuantization_DRC, 2);
    HD_FIELD(mNumber_of_Audio_channels, 4);
    HD_FIELD(mApplication_flag, 2);
    HD_RESERVED(m_padding2, 8);
}

// The bit widths admit more codes than the limits do: mAudio_code_mode could hold 63 but passes
// only up to 7, and a channel code of 10 to 15 is reported. mApplication_flag has no limit here.
void EVOB_AMST_ATR::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    HD_AT_MOST(mAudio_code_mode, 7u);
    HD_AT_MOST(mfs, 2u);
    HD_AT_MOST(mQuantization_DRC, 3u);
    HD_AT_MOST(mNumber_of_Audio_channels, 9u);
}

// Five bytes. After the coding mode and its reserved run, each display variant is a one-bit flag
// followed by a five-bit stream number (0 to 31), and the two reserved bits between variants make
// each later pair end on a byte boundary.
void EVOB_SPST_ATR::DeclareFields(FieldTable& t)
{
    HD_FIELD(mSub_picture_coding_mode, 3);
    HD_RESERVED(m_padding6, 7);
    HD_FIELD(mHD_43, 1);
    HD_FIELD(mHD_43_Decoding_stream_number, 5);
    HD_RESERVED(m_padding7, 2);
    HD_FIELD(mSD_Wide, 1);
    HD_FIELD(mSD_Wide_Decoding_stream_number, 5);
    HD_RESERVED(m_padding8, 2);
    HD_FIELD(mSD_LB, 1);
    HD_FIELD(mSD_LB_Decoding_stream_number, 5);
    HD_RESERVED(m_padding9, 2);
    HD_FIELD(mSD_PS, 1);
    HD_FIELD(mSD_PS_Decoding_stream_number, 5);
}

// Four bytes per entry, with the reserved byte in front. Cr is stored before Cb, so swapping the
// two lines would exchange the colour components without changing any size.
void EVOB_SP_PLT::DeclareFields(FieldTable& t)
{
    HD_RESERVED(m_padding10, 8);
    HD_FIELD(mY, 8);
    HD_FIELD(mCr, 8);
    HD_FIELD(mCb, 8);
}

void COEF::DeclareFields(FieldTable& t)
{
    HD_FIELD(mCOEFL, 8);
    HD_FIELD(mCOEFR, 8);
}

// 18 bytes: two for mPHL and mPHR with their reserved bits, twelve for the six coefficient pairs
// and four reserved.
void EVOB_DM_COEF::DeclareFields(FieldTable& t)
{
    HD_FIELD(mPHL, 6);
    HD_RESERVED(m_padding3, 2);
    HD_FIELD(mPHR, 6);
    HD_RESERVED(m_padding4, 2);
    t.Array(mCOEF, "mCOEF", {.maximum = 6, .fixed = true, .memberId = 0});
    HD_RESERVED(m_padding5, 32);
}

void VTS_EVOB_ATR::EVOB_TY::DeclareFields(FieldTable& t)
{
    HD_RESERVED(m_padding11, 2);
    HD_FIELD(mAdvanced_stream_existence, 2);
    HD_FIELD(mSub_Video_existence, 2);
    HD_FIELD(mSub_Audio_existence, 2);
    HD_RESERVED(m_padding12, 8);
}

// Each of these fields is two bits wide but only 0 and 1 are accepted; 2 and 3 are reported.
void VTS_EVOB_ATR::EVOB_TY::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    HD_AT_MOST(mAdvanced_stream_existence, 1u);
    HD_AT_MOST(mSub_Video_existence, 1u);
    HD_AT_MOST(mSub_Audio_existence, 1u);
}

// Four bytes, bit for bit parallel to EVOB_VS_ATR. Where this record has mCC1 and mCC2 the other
// has two reserved bits, so mSource_picture_progressive_mode starts at bit 10 in both.
void VTS_EVOB_ATR::EVOB_VM_ATR::DeclareFields(FieldTable& t)
{
    HD_FIELD(mVideo_compression_mode, 3);
    HD_FIELD(mTV_system, 3);
    HD_FIELD(mAspect_ratio, 2);
    HD_FIELD(mCC1, 1);
    HD_FIELD(mCC2, 1);
    HD_FIELD(mSource_picture_progressive_mode, 2);
    HD_RESERVED(m_padding13, 2);
    HD_FIELD(mSource_picture_letterboxed, 1);
    HD_FIELD(mFilm_camera_mode, 1);
    HD_FIELD(mSource_picture_resolution, 4);
    HD_FIELD(mApplication_flag, 2);
    HD_RESERVED(m_padding14, 10);
}

void VTS_EVOB_ATR::EVOB_VM_ATR::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    HD_AT_MOST(mVideo_compression_mode, 3u);
    HD_AT_MOST(mTV_system, 3u);
    HD_AT_MOST(mAspect_ratio, 1u);
    HD_AT_MOST(mSource_picture_progressive_mode, 2u);
    // Four bits reach 15, so the codes 13 to 15 are reported.
    HD_AT_MOST(mSource_picture_resolution, 12u);
}

void VTS_EVOB_ATR::EVOB_VS_ATR::DeclareFields(FieldTable& t)
{
    HD_FIELD(mVideo_compression_mode, 3);
    HD_FIELD(mTV_system, 3);
    HD_FIELD(mAspect_ratio, 2);
    HD_RESERVED(m_padding15, 2);
    HD_FIELD(mSource_picture_progressive_mode, 2);
    HD_RESERVED(m_padding16, 2);
    HD_FIELD(mSource_picture_letterboxed, 1);
    HD_FIELD(mFilm_camera_mode, 1);
    HD_FIELD(mSource_picture_resolution, 4);
    HD_FIELD(mLuma_flag, 2);
    // Completes the 32 bits; the record after this one depends on that width for its place.
    HD_RESERVED(m_padding17, 10);
}

void VTS_EVOB_ATR::EVOB_VS_ATR::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    HD_AT_MOST(mVideo_compression_mode, 3u);
    HD_AT_MOST(mTV_system, 3u);
    HD_AT_MOST(mAspect_ratio, 1u);
    HD_AT_MOST(mSource_picture_progressive_mode, 2u);
    HD_AT_MOST(mSource_picture_resolution, 12u);
}

void VTS_EVOB_ATR::EVOB_VS_LUMA::DeclareFields(FieldTable& t)
{
    HD_FIELD(mStart_Value_Of_Y, 8);
    HD_FIELD(mEnd_Value_Of_Y, 8);
}

// The base runs first so that the zeros written here are the values that remain.
void VTS_EVOB_ATR::EVOB_VS_LUMA::SetDefaults()
{
    BitPacker::SetDefaults();
    mStart_Value_Of_Y.SetValue(0);
    mEnd_Value_Of_Y.SetValue(0);
}

// Eight four-byte entries, 32 bytes. The main and the sub audio tables both use this type, so a
// change here moves everything behind either of them.
void VTS_EVOB_ATR::EVOB_AMST_ATRT::DeclareFields(FieldTable& t)
{
    t.Array(mEVOB_AMST_ATR, "mEVOB_AMST_ATR", {.maximum = 8, .fixed = true, .memberId = 1});
}

void VTS_EVOB_ATR::EVOB_DM_COEFT::DeclareFields(FieldTable& t)
{
    t.Array(mEVOB_DM_COEF, "mEVOB_DM_COEF", {.maximum = 8, .fixed = true, .memberId = 2});
}

void VTS_EVOB_ATR::EVOB_SPST_ATRT::DeclareFields(FieldTable& t)
{
    t.Array(mEVOB_SPST_ATR, "mEVOB_SPST_ATR", {.maximum = 32, .fixed = true, .memberId = 3});
}

// Offsets follow from the widths: mEVOB_AMST_Ns is at byte 14, its table at 16, the down-mix table
// at 48, mEVOB_ASST_Ns at 192 and mEVOB_SPST_Ns at 228.
void VTS_EVOB_ATR::DeclareFields(FieldTable& t)
{
    t.Record(mEVOB_TY, "mEVOB_TY");
    t.Record(mEVOB_VM_ATR, "mEVOB_VM_ATR");
    t.Record(mEVOB_VS_ATR, "mEVOB_VS_ATR");
    t.Record(mEVOB_VS_LUMA, "mEVOB_VS_LUMA");
    HD_RESERVED(m_padding18, 16);
    HD_FIELD(mEVOB_AMST_Ns, 16);
    t.Record(mEVOB_AMST_ATRT, "mEVOB_AMST_ATRT");
    t.Record(mEVOB_DM_COEFT, "mEVOB_DM_COEFT");
    HD_FIELD(mEVOB_ASST_Ns, 16);
    t.Record(mEVOB_ASST_ATRT, "mEVOB_ASST_ATRT");
    HD_RESERVED(m_padding19, 16);
    HD_FIELD(mEVOB_SPST_Ns, 16);
    t.Record(mEVOB_SPST_ATRT, "mEVOB_SPST_ATRT");
    // The two palettes have the same type and size, so their member ids are what tells them apart.
    t.Array(mEVOB_SDSP_PLT, "mEVOB_SDSP_PLT", {.maximum = 16, .fixed = true, .memberId = 4});
    t.Array(mEVOB_HDSP_PLT, "mEVOB_HDSP_PLT", {.maximum = 16, .fixed = true, .memberId = 5});
    // The palettes end at byte 518, and these 506 bytes fill the set up to 1024.
    HD_RESERVED(m_padding20, 4048);
}

// The counts are checked between the tables they precede, as the record lists them.
void VTS_EVOB_ATR::Validate(rt_stream& stream)
{
    // The base Validate is not called here, so a nested record added to the layout needs its own
    // call in this list for its limits to be checked.
    mEVOB_TY.Validate(stream);
    mEVOB_VM_ATR.Validate(stream);
    mEVOB_VS_ATR.Validate(stream);
    mEVOB_VS_LUMA.Validate(stream);
    // The limits of the three counts equal the entries in their tables. A count of 9 is reported,
    // yet the table is still read as eight entries.
    HD_AT_MOST(mEVOB_AMST_Ns, 8u);
    mEVOB_AMST_ATRT.Validate(stream);
    mEVOB_DM_COEFT.Validate(stream);
    HD_AT_MOST(mEVOB_ASST_Ns, 8u);
    mEVOB_ASST_ATRT.Validate(stream);
    HD_AT_MOST(mEVOB_SPST_Ns, 32u);
    mEVOB_SPST_ATRT.Validate(stream);
}

} // namespace HdDvdBitPacker
