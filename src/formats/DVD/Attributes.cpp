/*
 * Gives each DVD attribute record its bit layout and its value checks. DeclareFields hands the
 * members to a field table in the order their bits stand in the record, so the sequence and the
 * widths together are the format: moving or resizing one shifts those after it. Validate runs the
 * base checks, then passes ReportValidationFailure a condition that is true for a good value, with
 * the member's name. The array records hold a fixed number of elements, while the stream counts
 * sit in small records of their own.
 */
#include "formats/DVD/Attributes.h"

#include <algorithm>

// Every member is declared under its own name.
#define DVD_FIELD(member, bits) t.Field(member, #member, bits)
// Reserved runs need their exact width just as fields do, since the members declared after them
// start where they end.
#define DVD_RESERVED(member, bits) t.Reserved(member, #member, bits)

namespace DvdBitPacker {

using namespace bitpacker;

// A linear search, fit for the handful of values each check lists; an empty list matches nothing.
bool IsOneOf(unsigned int value, std::initializer_list<unsigned int> allowed)
{
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

namespace SD_VTS_Common {

void VERN::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding0, 8);
    DVD_FIELD(mBook_part_version, 8);
}

// The base defaults run first, so the version assigned afterwards is the one that stays. 0x10 is
// also among the values Validate accepts, so a fresh record passes its own check.
void VERN::SetDefaults()
{
    BitPacker::SetDefaults();
    mBook_part_version.SetValue(0x10);
}

void VERN::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    ReportValidationFailure(stream, IsOneOf(mBook_part_version.GetValue(), {0x10, 0x11, 0x20}),
                            "mBook_part_version");
}

// 28 reserved bits and 4 of type make a 32-bit record.
void VTS_CAT::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding1, 28);
    DVD_FIELD(mApplication_Type, 4);
}

void VTS_CAT::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // Four bits can hold 0 to 15, but just 0 and 1 pass.
    ReportValidationFailure(stream, mApplication_Type.GetValue() <= 1, "mApplication_Type");
}

// Adds 14 bits (four pairs, two single bits, three bits and one more), which leaves each derived
// record two bits to reach 16. It must be called before those two are declared.
void VideoAttributes::DeclareCommonFields(FieldTable& t)
{
    DVD_FIELD(mVideo_compression_mode, 2);
    DVD_FIELD(mTV_system, 2);
    DVD_FIELD(mAspect_ratio, 2);
    DVD_FIELD(mDisplay_mode, 2);
    DVD_FIELD(mLine_21_switch_1, 1);
    DVD_FIELD(mLine_21_switch_2, 1);
    DVD_FIELD(mSource_picture_resolution, 3);
    DVD_FIELD(mSource_picture_letterboxed, 1);
}

void VideoAttributes::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    ReportValidationFailure(stream, mVideo_compression_mode.GetValue() <= 1, "mVideo_compression_mode");
    ReportValidationFailure(stream, mTV_system.GetValue() <= 1, "mTV_system");
    // The two middle codes of this 2-bit field are refused; 0 stands for 4:3 and 3 for 16:9.
    ReportValidationFailure(stream, IsOneOf(mAspect_ratio.GetValue(), {0, 3}), "mAspect_ratio");
    ReportValidationFailure(stream, mSource_picture_resolution.GetValue() <= 3, "mSource_picture_resolution");
}

void VTSM_V_ATR::DeclareFields(FieldTable& t)
{
    DeclareCommonFields(t);
    DVD_RESERVED(m_padding2, 2);
}

// The two bits that the menu record reserves are split here into one reserved bit and the film or
// camera flag.
void VTS_V_ATR::DeclareFields(FieldTable& t)
{
    DeclareCommonFields(t);
    DVD_RESERVED(m_padding9, 1);
    DVD_FIELD(mFilm_camera_mode, 1);
}

void VTSM_AST_Ns::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding3, 12);
    DVD_FIELD(mNumber_of_audio_streams, 4);
}

void VTSM_AST_Ns::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // A menu has one audio stream at the most, though the four bits could count to 15.
    ReportValidationFailure(stream, mNumber_of_audio_streams.GetValue() <= 1, "mNumber_of_audio_streams");
}

// Totals 64 bits, the same 8 bytes as a title's audio element, with the shared members at the same
// offsets. The 5 reserved bits cover the title's extension, type and application mode (1 + 2 + 2),
// and the last 48 cover its codes and application byte.
void VTSM_AST_ATR::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mAudio_coding_mode, 3);
    DVD_RESERVED(m_padding4, 5);
    DVD_FIELD(mQuantization_DRC, 2);
    DVD_FIELD(mFs, 2);
    DVD_RESERVED(m_padding5, 1);
    DVD_FIELD(mNumber_of_audio_channels, 3);
    DVD_RESERVED(m_padding6, 48);
}

void VTSM_AST_ATR::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // Menus carry AC-3 (0), MPEG-1 (2) or MPEG-2 extended (3) audio; the title-only codings are refused.
    ReportValidationFailure(stream, IsOneOf(mAudio_coding_mode.GetValue(), {0, 2, 3}), "mAudio_coding_mode");
    // Value 3 is refused, the one code of the two bits left over.
    ReportValidationFailure(stream, mQuantization_DRC.GetValue() <= 2, "mQuantization_DRC");
    ReportValidationFailure(stream, mFs.GetValue() <= 1, "mFs");
}

void VTS_AST_Ns::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding10, 12);
    DVD_FIELD(mNumber_of_audio_streams, 4);
}

void VTS_AST_Ns::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // The limit equals the number of elements in VTS_AST_ATRT, so a count that passes never points
    // beyond that array.
    ReportValidationFailure(stream, mNumber_of_audio_streams.GetValue() <= 8, "mNumber_of_audio_streams");
}

void VTS_AST_ATRT::VTS_AST_ATR::Application_Information::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding14, 1);
    DVD_FIELD(mChannel_assignment_mode, 3);
    DVD_FIELD(mVersion_number, 2);
    DVD_FIELD(mMC_intro, 1);
    DVD_FIELD(mSolo_Duet, 1);
}

// The first 16 bits describe the coding, then come 16 of specific code, three single bytes and the
// 8-bit group: 16 + 16 + 24 + 8 = 64 bits.
void VTS_AST_ATRT::VTS_AST_ATR::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mAudio_coding_mode, 3);
    DVD_FIELD(mMultichannel_extension, 1);
    DVD_FIELD(mAudio_type, 2);
    DVD_FIELD(mAudio_application_mode, 2);
    DVD_FIELD(mQuantization_DRC, 2);
    DVD_FIELD(mfs, 2);
    DVD_RESERVED(m_padding11, 1);
    DVD_FIELD(mNumber_of_Audio_channels, 3);
    DVD_FIELD(mSpecific_code, 16);
    DVD_RESERVED(m_padding12, 8);
    DVD_FIELD(mSpecific_code_extension, 8);
    DVD_RESERVED(m_padding13, 8);
    // The group must stay last, because its 8 bits fill the byte at offset 7 of the element.
    t.Group(mApplication_Information);
}

void VTS_AST_ATRT::VTS_AST_ATR::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // Of the eight codes 1 and 5 are refused. Titles may use 4 (linear PCM), 6 (DTS) and 7 (SDDS)
    // beyond what menus allow.
    ReportValidationFailure(stream, IsOneOf(mAudio_coding_mode.GetValue(), {0, 2, 3, 4, 6, 7}),
                            "mAudio_coding_mode");
    ReportValidationFailure(stream, mAudio_type.GetValue() <= 1, "mAudio_type");
    ReportValidationFailure(stream, mAudio_application_mode.GetValue() <= 2, "mAudio_application_mode");
    ReportValidationFailure(stream, mfs.GetValue() <= 1, "mfs");
}

void VTS_AST_ATRT::DeclareFields(FieldTable& t)
{
    // Eight elements of 64 bits give 64 bytes. The array takes no count, and its memberId differs
    // from those of the other two arrays declared here.
    t.Array(mVTS_AST_ATR, "mVTS_AST_ATR", {.maximum = 8, .fixed = true, .memberId = 0});
}

void VTSM_SPST_Ns::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding7, 10);
    DVD_FIELD(mNumber_of_subpicture_streams, 6);
}

void VTSM_SPST_Ns::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    ReportValidationFailure(stream, mNumber_of_subpicture_streams.GetValue() <= 1,
                            "mNumber_of_subpicture_streams");
}

// Totals 48 bits, as a title's sub-picture element does; the 45 reserved bits cover all that
// follows the coding mode there.
void VTSM_SPST_ATR::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mSubpicture_coding_mode, 3);
    DVD_RESERVED(m_padding8, 45);
}

void VTSM_SPST_ATR::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    ReportValidationFailure(stream, mSubpicture_coding_mode.GetValue() == 0, "mSubpicture_coding_mode");
}

void VTS_SPST_Ns::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding15, 10);
    DVD_FIELD(mNumber_of_Sub_picture_streams, 6);
}

void VTS_SPST_Ns::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // Six bits could count to 63; the limit of 32 is the length of the array in VTS_SPST_ATRT.
    ReportValidationFailure(stream, mNumber_of_Sub_picture_streams.GetValue() <= 32,
                            "mNumber_of_Sub_picture_streams");
}

void VTS_SPST_ATR_elt::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mSub_picture_coding_mode, 3);
    DVD_RESERVED(m_padding16, 3);
    DVD_FIELD(mSub_picture_type, 2);
    DVD_RESERVED(m_padding17, 8);
    DVD_FIELD(mSpecific_code, 16);
    DVD_RESERVED(m_padding18, 8);
    DVD_FIELD(mSpecific_code_extension, 8);
}

void VTS_SPST_ATR_elt::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    ReportValidationFailure(stream, mSub_picture_coding_mode.GetValue() <= 1, "mSub_picture_coding_mode");
    ReportValidationFailure(stream, mSub_picture_type.GetValue() <= 1, "mSub_picture_type");
}

void VTS_SPST_ATRT::DeclareFields(FieldTable& t)
{
    // 32 elements of 48 bits give 192 bytes.
    t.Array(mVTS_SPST_ATR, "mVTS_SPST_ATR", {.maximum = 32, .fixed = true, .memberId = 1});
}

// Eight channels of 2 + 2 + 4 bits fill the first 8 bytes, and sixteen byte-wide members the next
// 16, so an element takes 24 bytes.
void VTS_MU_AST_ATRT::VTS_MU_AST_ATR::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mAudio_mixed_flag0, 2);
    DVD_FIELD(mACH0_mix_mode, 2);
    DVD_FIELD(mAudio_channel_contents0, 4);
    DVD_FIELD(mAudio_mixed_flag1, 2);
    DVD_FIELD(mACH1_mix_mode, 2);
    DVD_FIELD(mAudio_channel_contents1, 4);
    // From channel 2 on, the leading two bits carry a mixing phase where channels 0 and 1 carry a
    // mixed flag; the width is unchanged, so each channel still takes one byte.
    DVD_FIELD(mAudio_mixing_phase2, 2);
    DVD_FIELD(mACH2_mix_mode, 2);
    DVD_FIELD(mAudio_channel_contents2, 4);
    DVD_FIELD(mAudio_mixing_phase3, 2);
    DVD_FIELD(mACH3_mix_mode, 2);
    DVD_FIELD(mAudio_channel_contents3, 4);
    DVD_FIELD(mAudio_mixing_phase4, 2);
    DVD_FIELD(mACH4_mix_mode, 2);
    DVD_FIELD(mAudio_channel_contents4, 4);
    DVD_FIELD(mAudio_mixing_phase5, 2);
    DVD_FIELD(mACH5_mix_mode, 2);
    DVD_FIELD(mAudio_channel_contents5, 4);
    DVD_FIELD(mAudio_mixing_phase6, 2);
    DVD_FIELD(mACH6_mix_mode, 2);
    DVD_FIELD(mAudio_channel_contents6, 4);
    DVD_FIELD(mAudio_mixing_phase7, 2);
    DVD_FIELD(mACH7_mix_mode, 2);
    DVD_FIELD(mAudio_channel_contents7, 4);
    DVD_FIELD(ma0, 8);
    DVD_FIELD(mb0, 8);
    DVD_FIELD(ma1, 8);
    DVD_FIELD(mb1, 8);
    DVD_FIELD(ma2, 8);
    DVD_FIELD(mb2, 8);
    DVD_FIELD(ma3, 8);
    DVD_FIELD(mb3, 8);
    DVD_FIELD(ma4, 8);
    DVD_FIELD(mb4, 8);
    DVD_FIELD(ma5, 8);
    DVD_FIELD(mb5, 8);
    DVD_FIELD(ma6, 8);
    DVD_FIELD(mb6, 8);
    DVD_FIELD(ma7, 8);
    DVD_FIELD(mb7, 8);
}

void VTS_MU_AST_ATRT::DeclareFields(FieldTable& t)
{
    // Eight elements of 24 bytes give 192 bytes.
    t.Array(mVTS_MU_AST_ATR, "mVTS_MU_AST_ATR", {.maximum = 8, .fixed = true, .memberId = 2});
}

} // namespace SD_VTS_Common

} // namespace DvdBitPacker
