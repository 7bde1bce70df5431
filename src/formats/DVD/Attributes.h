// DVD-Video attribute records shared by the title set and video manager information management
// tables (DVD Specifications for Read-Only Disc, Video Specifications, VTSI_MAT and VMGI_MAT): the
// book version, the category, the video, audio and sub-picture attributes of menus and titles and
// the multichannel audio attributes. Reserved runs carry what the file held there (authoring tools
// put language codes into some of them) and pack it back.
#pragma once

#include "BitPacker/BitPacker.h"

#include <initializer_list>

namespace DvdBitPacker {

namespace SD_VTS_Common {

using Value = bitpacker::IntField<unsigned int, 0, 1>;

// A 16-bit record: one reserved byte, then the version byte. It is the one record here that sets a
// default of its own.
class VERN : public bitpacker::BitPacker
{
    BITPACKER_RECORD(VERN)
    BITPACKER_FIXED_LAYOUT(VERN)
    bitpacker::preserved m_padding0;
    // Set to 0x10 by SetDefaults; Validate accepts 0x10, 0x11 and 0x20.
    Value mBook_part_version;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
};

// A 32-bit record whose type sits in the last four bits, after 28 reserved ones.
class VTS_CAT : public bitpacker::BitPacker
{
    BITPACKER_RECORD(VTS_CAT)
    BITPACKER_FIXED_LAYOUT(VTS_CAT)
    bitpacker::preserved m_padding1;
    Value mApplication_Type;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
};

// The eight members menu and title video attributes share (bits 0 to 13).
class VideoAttributes : public bitpacker::BitPacker
{
public:
    Value mVideo_compression_mode;
    Value mTV_system;
    // Validate accepts 0 and 3 alone.
    Value mAspect_ratio;
    Value mDisplay_mode;
    Value mLine_21_switch_1;
    Value mLine_21_switch_2;
    // Three bits wide, but Validate stops at 3.
    Value mSource_picture_resolution;
    Value mSource_picture_letterboxed;

    void Validate(rt_stream& stream) override;

protected:
    // Protected, so that the shared members exist only as part of a menu or title record.
    VideoAttributes() = default;
    // Names the base alone, so by the language's rules the eight members start default-constructed
    // here instead of being copied one by one.
    VideoAttributes(const VideoAttributes& other) : BitPacker(other) {}
    // Each derived DeclareFields calls this first, because the shared bits lead the record.
    void DeclareCommonFields(bitpacker::FieldTable& t);
};

// The 14 shared bits with two reserved ones after them, 16 in all.
class VTSM_V_ATR : public VideoAttributes
{
    BITPACKER_RECORD(VTSM_V_ATR)
    bitpacker::preserved m_padding2;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

// Differs from the menu record in the last bit alone, which is a member here and reserved there.
class VTS_V_ATR : public VideoAttributes
{
    BITPACKER_RECORD(VTS_V_ATR)
    bitpacker::preserved m_padding9;
    Value mFilm_camera_mode;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

// A 16-bit record with the count in its last four bits; Validate allows 0 or 1.
class VTSM_AST_Ns : public bitpacker::BitPacker
{
    BITPACKER_RECORD(VTSM_AST_Ns)
    BITPACKER_FIXED_LAYOUT(VTSM_AST_Ns)
    bitpacker::preserved m_padding3;
    Value mNumber_of_audio_streams;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
};

// An 8-byte record laid out to match a title's audio element, with reserved runs where the
// title-only members would be. A change of width in one should be weighed against the other.
class VTSM_AST_ATR : public bitpacker::BitPacker
{
    BITPACKER_RECORD(VTSM_AST_ATR)
    Value mAudio_coding_mode;
    bitpacker::preserved m_padding4;
    Value mQuantization_DRC;
    Value mFs;
    bitpacker::preserved m_padding5;
    // Three bits, 0 to 7, with no range check in Validate.
    Value mNumber_of_audio_channels;
    bitpacker::preserved m_padding6;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
};

// Built like the menu's count, but Validate allows up to 8.
class VTS_AST_Ns : public bitpacker::BitPacker
{
    BITPACKER_RECORD(VTS_AST_Ns)
    bitpacker::preserved m_padding10;
    // Does not size VTS_AST_ATRT: that array keeps its full length however many streams are
    // counted here.
    Value mNumber_of_audio_streams;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
};

// A plain wrapper round the fixed array of eight elements. It adds no bits and no checks of its
// own.
class VTS_AST_ATRT : public bitpacker::BitPacker
{
public:
    // One title audio stream in 8 bytes. Its Validate covers the coding mode, type, application
    // mode and mfs, and leaves the other members unchecked.
    class VTS_AST_ATR : public bitpacker::BitPacker
    {
    public:
        // The last byte, handled by the element as if its members were its own.
        class Application_Information : public bitpacker::AggregateBitField
        {
        public:
            // The top bit of the byte; the four members after it take 3, 2, 1 and 1 bits.
            bitpacker::preserved m_padding14;
            Value mChannel_assignment_mode;
            Value mVersion_number;
            Value mMC_intro;
            Value mSolo_Duet;
            void DeclareFields(bitpacker::FieldTable& t) override;
        };

        BITPACKER_RECORD(VTS_AST_ATR)
        BITPACKER_FIXED_LAYOUT(VTS_AST_ATR)
        Value mAudio_coding_mode;
        Value mMultichannel_extension;
        Value mAudio_type;
        Value mAudio_application_mode;
        Value mQuantization_DRC;
        Value mfs;
        bitpacker::preserved m_padding11;
        Value mNumber_of_Audio_channels;
        // The first 16 bits of the code. A reserved byte separates them from the 8-bit extension,
        // so the two can't be read as one 24-bit number.
        Value mSpecific_code;
        bitpacker::preserved m_padding12;
        Value mSpecific_code_extension;
        bitpacker::preserved m_padding13;
        // Declared through Group at the end of the element, so its own DeclareFields supplies the
        // last 8 bits.
        Application_Information mApplication_Information;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void Validate(rt_stream& stream) override;
    };

    BITPACKER_RECORD(VTS_AST_ATRT)
    bitpacker::array<VTS_AST_ATR> mVTS_AST_ATR;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

// A 16-bit record with a 6-bit count, of which Validate allows 0 or 1.
class VTSM_SPST_Ns : public bitpacker::BitPacker
{
    BITPACKER_RECORD(VTSM_SPST_Ns)
    bitpacker::preserved m_padding7;
    Value mNumber_of_subpicture_streams;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
};

// A 6-byte record in which the coding mode is the sole member with a meaning; Validate wants it to
// be 0.
class VTSM_SPST_ATR : public bitpacker::BitPacker
{
    BITPACKER_RECORD(VTSM_SPST_ATR)
    Value mSubpicture_coding_mode;
    bitpacker::preserved m_padding8;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
};

// The title's 6-bit count, allowed up to 32. As with audio, it doesn't shorten the attribute
// array.
class VTS_SPST_Ns : public bitpacker::BitPacker
{
    BITPACKER_RECORD(VTS_SPST_Ns)
    bitpacker::preserved m_padding15;
    Value mNumber_of_Sub_picture_streams;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
};

// One title sub-picture stream in 6 bytes. Coding mode and type must each be 0 or 1, and the codes
// are carried unchecked.
class VTS_SPST_ATR_elt : public bitpacker::BitPacker
{
    BITPACKER_RECORD(VTS_SPST_ATR_elt)
    BITPACKER_FIXED_LAYOUT(VTS_SPST_ATR_elt)
    Value mSub_picture_coding_mode;
    bitpacker::preserved m_padding16;
    Value mSub_picture_type;
    bitpacker::preserved m_padding17;
    // Split from its extension by a reserved byte, as in the audio element.
    Value mSpecific_code;
    bitpacker::preserved m_padding18;
    Value mSpecific_code_extension;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
};

// Holds 32 elements in 192 bytes, whether or not the streams exist.
class VTS_SPST_ATRT : public bitpacker::BitPacker
{
    BITPACKER_RECORD(VTS_SPST_ATRT)
    BITPACKER_FIXED_LAYOUT(VTS_SPST_ATRT)
    bitpacker::array<VTS_SPST_ATR_elt> mVTS_SPST_ATR;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

// Holds eight elements of 24 bytes. Neither it nor its element overrides Validate, so no value
// range is set for these members here.
class VTS_MU_AST_ATRT : public bitpacker::BitPacker
{
public:
    class VTS_MU_AST_ATR : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(VTS_MU_AST_ATR)
        BITPACKER_FIXED_LAYOUT(VTS_MU_AST_ATR)
        Value mAudio_mixed_flag0, mACH0_mix_mode, mAudio_channel_contents0;
        Value mAudio_mixed_flag1, mACH1_mix_mode, mAudio_channel_contents1;
        Value mAudio_mixing_phase2, mACH2_mix_mode, mAudio_channel_contents2;
        Value mAudio_mixing_phase3, mACH3_mix_mode, mAudio_channel_contents3;
        Value mAudio_mixing_phase4, mACH4_mix_mode, mAudio_channel_contents4;
        Value mAudio_mixing_phase5, mACH5_mix_mode, mAudio_channel_contents5;
        Value mAudio_mixing_phase6, mACH6_mix_mode, mAudio_channel_contents6;
        Value mAudio_mixing_phase7, mACH7_mix_mode, mAudio_channel_contents7;
        // One byte each, packed in the order written here, after the eight channel bytes.
        Value ma0, mb0, ma1, mb1, ma2, mb2, ma3, mb3, ma4, mb4, ma5, mb5, ma6, mb6, ma7, mb7;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    BITPACKER_RECORD(VTS_MU_AST_ATRT)
    BITPACKER_FIXED_LAYOUT(VTS_MU_AST_ATRT)
    bitpacker::array<VTS_MU_AST_ATR> mVTS_MU_AST_ATR;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

} // namespace SD_VTS_Common

// True when `value` is one of `allowed`: the form of most checks of these records.
bool IsOneOf(unsigned int value, std::initializer_list<unsigned int> allowed);

} // namespace DvdBitPacker
