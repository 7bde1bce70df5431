/*
 * Describes the temporary recording records to the bitpacker base class: DeclareFields hands a
 * FieldTable the members in stored order with their bit widths, and that one list is the record's
 * layout. Larger records take in smaller ones through t.Record, so a title set entry reaches its
 * times, time zone and stream attributes by nesting. Validate adds checks on identifiers, ranges
 * and code values to those of the base, and SetDefaults replaces the base defaults where a record
 * needs other start values. Nothing here follows a location from one record to the next; that is
 * left to the caller.
 */
#include "formats/DVD/TmpVmgi.h"

#include <cstring>

// The macros need the parameter to be called t. They pass the member's own name as text, whereas
// the Validate functions spell such names by hand, so a renamed member has to be changed there
// too.
#define TMP_FIELD(member, bits) t.Field(member, #member, bits)
#define TMP_RESERVED(member, bits) t.Reserved(member, #member, bits)
// A fixed text takes up its full length, so the fields behind it keep their places however short
// the stored name is.
#define TMP_TEXT(member, length) t.Text(member, #member, {.indexBase = 1, .maximum = (length), .fixed = true})

namespace DvdBitPacker {

using namespace bitpacker;

namespace {

// A value that passes when it is in [low, high] or is the field's "not recorded" value.
bool InRangeOrUnset(unsigned int value, unsigned int low, unsigned int high, unsigned int unset)
{
    // The second test admits a marker outside the range: for a month, with 1, 12 and 15, the
    // values 0, 13 and 14 fail and 15 passes.
    return (value >= low && value <= high) || value == unset;
}

// The whole fixed text, byte for byte, against an identifier of the same length.
bool Identifies(const str& text, const char* identifier)
{
    const std::string bytes = text.GetText();
    // Length and letter case count, so a text that is cut short or differs in one byte does not
    // match.
    return bytes.size() == std::strlen(identifier) && bytes == identifier;
}

} // namespace

// The widths 14, 4, 5, 5, 6 and 6 add up to 40 bits, so a time takes five whole bytes although its
// fields cross byte boundaries.
void SD_RTR_TM::DeclareFields(FieldTable& t)
{
    TMP_FIELD(mYear, 14);
    TMP_FIELD(mMonth, 4);
    TMP_FIELD(mDay, 5);
    TMP_FIELD(mHour, 5);
    TMP_FIELD(mMinute, 6);
    TMP_FIELD(mSecond, 6);
}

void SD_RTR_TM::SetDefaults()
{
    // The base runs first so that it cannot overwrite the markers set below.
    BitPacker::SetDefaults();
    // The largest number that 14 bits hold, 2^14 - 1. These six values must stay equal to the last
    // numbers passed in Validate, or a fresh time would fail its own check.
    mYear.SetValue(16383);
    mMonth.SetValue(15);
    mDay.SetValue(31);
    mHour.SetValue(31);
    mMinute.SetValue(63);
    mSecond.SetValue(63);
}

void SD_RTR_TM::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // The fields are judged one by one, so a time with a real year and an unset month passes.
    ReportValidationFailure(stream, InRangeOrUnset(mYear.GetValue(), 1, 9999, 16383), "mYear");
    ReportValidationFailure(stream, InRangeOrUnset(mMonth.GetValue(), 1, 12, 15), "mMonth");
    // Upper limit and marker are the same number here, so 0 is the one 5-bit value that fails.
    ReportValidationFailure(stream, InRangeOrUnset(mDay.GetValue(), 1, 31, 31), "mDay");
    // From here on zero is a real value, unlike in the date fields; hours 24 to 30 fail.
    ReportValidationFailure(stream, InRangeOrUnset(mHour.GetValue(), 0, 23, 31), "mHour");
    ReportValidationFailure(stream, InRangeOrUnset(mMinute.GetValue(), 0, 59, 63), "mMinute");
    ReportValidationFailure(stream, InRangeOrUnset(mSecond.GetValue(), 0, 59, 63), "mSecond");
}

void SD_TM_ZONE::DeclareFields(FieldTable& t)
{
    TMP_FIELD(mTZ_TY, 4);
    // The 12 bits are signed and run from -2048 to 2047: a stored 0xE20 is 3616, which reads as
    // 3616 - 4096 = -480.
    TMP_FIELD(mTZ_OFFSET, 12);
}

void SD_TMP_VMGI_ANCP::DeclareFields(FieldTable& t)
{
    TMP_TEXT(mTMP_VMGI_ANCP_ID, 12);
    TMP_FIELD(mTMP_VMGI_ANCP_EA, 32);
    TMP_FIELD(mMAIN_TMP_VMGI_SA, 32);
    TMP_FIELD(mRSV_TMP_VMGI_SA, 32);
    // The text and the three values take 96 + 96 = 192 bits; with these 832 the declared part ends
    // at 1024 bits, or 128 bytes.
    TMP_RESERVED(m_padding90, 832);
    // Fills up to 16384 bits, which is 2048 bytes, so that the anchor covers a whole sector.
    t.Align(m_padding91, "m_padding91", 16384);
}

void SD_TMP_VMGI_ANCP::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    ReportValidationFailure(stream, Identifies(mTMP_VMGI_ANCP_ID, "TMPVMGI-ANCP"), "mTMP_VMGI_ANCP_ID");
}

namespace SD_TMP_VMGI {

void TMP_VMGI_MAT::DISC_STAT::DeclareFields(FieldTable& t)
{
    TMP_RESERVED(m_padding84, 7);
    TMP_FIELD(mTMP_EXTI_EXST, 1);
}

void TMP_VMGI_MAT::DeclareFields(FieldTable& t)
{
    TMP_TEXT(mTMP_VMG_ID, 12);
    TMP_FIELD(mTMP_VMGI_EA, 32);
    TMP_TEXT(mDISC_ID, 16);
    // This record is shared with the title set, so a change to its width in Attributes.h moves
    // every field below.
    t.Record(mVERN, "mVERN");
    TMP_RESERVED(m_padding81, 16);
    TMP_FIELD(mVTS_Ns, 8);
    TMP_FIELD(mTT_Ns, 8);
    TMP_RESERVED(m_padding82, 8);
    TMP_FIELD(mCHRS, 8);
    t.Record(mTM_ZONE, "mTM_ZONE");
    TMP_RESERVED(m_padding83, 8);
    t.Record(mTMP_VMGI_CR_TM, "mTMP_VMGI_CR_TM");
    t.Record(mDISC_STAT, "mDISC_STAT");
    TMP_RESERVED(m_padding85, 56);
    TMP_FIELD(mSYS_SZ, 32);
    TMP_FIELD(mEXF_FSYS_SZ, 32);
    TMP_FIELD(mTMP_EXTI_SA, 32);
    TMP_FIELD(mTMP_EXTI_SZ, 32);
    TMP_FIELD(mTMP_SBM_SA, 32);
    TMP_FIELD(mTMP_SBM_SZ, 32);
    TMP_RESERVED(m_padding86, 128);
    TMP_FIELD(mVTS_VOBS_INFT_SA, 32);
    TMP_FIELD(mTT_INFT_SA, 32);
    TMP_RESERVED(m_padding87, 192);
    TMP_TEXT(mDISC_NAME, 128);
    TMP_RESERVED(m_padding88, 1024);
    TMP_TEXT(mMNFI, 128);
}

// The identifier is checked before the nested records.
void TMP_VMGI_MAT::Validate(rt_stream& stream)
{
    ReportValidationFailure(stream, Identifies(mTMP_VMG_ID, "DVDV-TMPVMGI"), "mTMP_VMG_ID");
    BitPacker::Validate(stream);
}

void VTS_AST_ATRT::Application_Information::DeclareFields(FieldTable& t)
{
    TMP_RESERVED(m_padding57, 1);
    TMP_FIELD(mChannel_assignment_mode, 3);
    TMP_FIELD(mVersion_number, 2);
    TMP_FIELD(mMC_intro, 1);
    TMP_FIELD(mSolo_Duet, 1);
}

void VTS_AST_ATRT::Application_Information::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // The four fields must be zero, so the byte passes only when its last seven bits are 0; the
    // reserved first bit is not among these checks.
    ReportValidationFailure(stream, mChannel_assignment_mode.GetValue() == 0, "mChannel_assignment_mode");
    ReportValidationFailure(stream, mVersion_number.GetValue() == 0, "mVersion_number");
    ReportValidationFailure(stream, mMC_intro.GetValue() == 0, "mMC_intro");
    ReportValidationFailure(stream, mSolo_Duet.GetValue() == 0, "mSolo_Duet");
}

// The widths add up to 64 bits, so an entry takes eight bytes and the two in a title set record
// take 16.
void VTS_AST_ATRT::DeclareFields(FieldTable& t)
{
    TMP_FIELD(mAudio_coding_mode, 3);
    TMP_FIELD(mMultichannel_extension, 1);
    TMP_FIELD(mAudio_type, 2);
    TMP_FIELD(mAudio_application_mode, 2);
    TMP_FIELD(mQ_DRC, 2);
    TMP_FIELD(mFs, 2);
    TMP_RESERVED(m_padding54, 1);
    TMP_FIELD(mNumber_of_Audio_channels, 3);
    TMP_FIELD(mSpecific_code, 16);
    TMP_RESERVED(m_padding55, 8);
    TMP_FIELD(mSpecific_code_extension, 8);
    TMP_RESERVED(m_padding56, 8);
    t.Record(mApplication_Information, "mApplication_Information");
}

// The entry's own checks come before those of its application information.
void VTS_AST_ATRT::Validate(rt_stream& stream)
{
    // Three bits hold 0 to 7; the codes turned down are 1 and 5.
    ReportValidationFailure(stream, IsOneOf(mAudio_coding_mode.GetValue(), {0, 2, 3, 4, 6, 7}),
                            "mAudio_coding_mode");
    ReportValidationFailure(stream, mMultichannel_extension.GetValue() == 0, "mMultichannel_extension");
    // The field has two bits, so 2 and 3 fail; mFs below has the same limit.
    ReportValidationFailure(stream, mAudio_type.GetValue() <= 1, "mAudio_type");
    ReportValidationFailure(stream, mAudio_application_mode.GetValue() == 0, "mAudio_application_mode");
    ReportValidationFailure(stream, mFs.GetValue() <= 1, "mFs");
    BitPacker::Validate(stream);
}

void VTS_VOBS_INFT::VTSM_EXT::DeclareFields(FieldTable& t)
{
    TMP_RESERVED(m_padding58, 7);
    TMP_FIELD(mVTSM_VOBS_EXST, 1);
}

void VTS_VOBS_INFT::VTSTT_VOBS_CCI::DeclareFields(FieldTable& t)
{
    TMP_FIELD(mCGMS, 2);
    TMP_RESERVED(m_padding60, 6);
}

void VTS_VOBS_INFT::VTSM_VOBS_CCI::DeclareFields(FieldTable& t)
{
    TMP_FIELD(mCGMS, 2);
    TMP_RESERVED(m_padding61, 6);
}

void VTS_VOBS_INFT::VTS_STAT::DeclareFields(FieldTable& t)
{
    TMP_RESERVED(m_padding62, 7);
    TMP_FIELD(mIrregularFormat, 1);
}

void VTS_VOBS_INFT::VTSM_AST_ATR::DeclareFields(FieldTable& t)
{
    TMP_FIELD(mAudio_coding_mode, 3);
    TMP_RESERVED(m_padding66, 5);
    TMP_FIELD(mQuantization_DRC, 2);
    TMP_FIELD(mFs, 2);
    TMP_RESERVED(m_padding67, 1);
    TMP_FIELD(mNumber_of_audio_channels, 3);
}

void VTS_VOBS_INFT::VTSM_AST_ATR::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // A narrower set than for VTS_AST_ATRT: 4, 6 and 7 pass there but fail here.
    ReportValidationFailure(stream, IsOneOf(mAudio_coding_mode.GetValue(), {0, 2, 3}), "mAudio_coding_mode");
    ReportValidationFailure(stream, mQuantization_DRC.GetValue() <= 2, "mQuantization_DRC");
    ReportValidationFailure(stream, mFs.GetValue() <= 1, "mFs");
}

void VTS_VOBS_INFT::VTSM_SPST_Ns::DeclareFields(FieldTable& t)
{
    TMP_RESERVED(m_padding68, 10);
    TMP_FIELD(mNumber_Of_SubPicture_streams, 6);
}

void VTS_VOBS_INFT::VTSM_SPST_Ns::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // Six bits could hold 63, but only 0 and 1 pass.
    ReportValidationFailure(stream, mNumber_Of_SubPicture_streams.GetValue() <= 1, "mNumber_Of_SubPicture_streams");
}

void VTS_VOBS_INFT::VTSM_SPST_ATR::DeclareFields(FieldTable& t)
{
    TMP_FIELD(mSubPicture_coding_mode, 3);
    TMP_RESERVED(m_padding69, 13);
}

void VTS_VOBS_INFT::VTS_AST_Ns::DeclareFields(FieldTable& t)
{
    TMP_RESERVED(m_padding71, 12);
    TMP_FIELD(mNumber_of_Audio_streams, 4);
}

void VTS_VOBS_INFT::VTS_AST_Ns::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // Four bits reach 15, so 9 to 15 fail. The limit is on the count alone; the title set record
    // stores two attribute entries.
    ReportValidationFailure(stream, mNumber_of_Audio_streams.GetValue() <= 8, "mNumber_of_Audio_streams");
}

void VTS_VOBS_INFT::VTS_SPST_Ns::DeclareFields(FieldTable& t)
{
    TMP_RESERVED(m_padding72, 10);
    TMP_FIELD(mNumber_of_SubPicture_streams, 6);
}

void VTS_VOBS_INFT::VTS_SPST_Ns::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // 0 to 32 pass and 33 to 63 fail.
    ReportValidationFailure(stream, mNumber_of_SubPicture_streams.GetValue() <= 32, "mNumber_of_SubPicture_streams");
}

void VTS_VOBS_INFT::DeclareFields(FieldTable& t)
{
    TMP_FIELD(mVTSI_SA, 32);
    TMP_FIELD(mVTSI_BUP_SA, 32);
    TMP_FIELD(mVTSTT_VOBS_SA, 32);
    TMP_FIELD(mVTSTT_VOBS_SZ, 32);
    t.Record(mVTSM_EXT, "mVTSM_EXT");
    TMP_RESERVED(m_padding59, 8);
    TMP_FIELD(mVTSM_LCD, 16);
    t.Record(mVTSTT_VOBS_CCI, "mVTSTT_VOBS_CCI");
    t.Record(mVTSM_VOBS_CCI, "mVTSM_VOBS_CCI");
    // Only 16 bits, unlike the other sizes in this record; with the two one-byte records before
    // it, it fills four bytes.
    TMP_FIELD(mVTSI_SZ, 16);
    TMP_FIELD(mVTSM_VOBS_SA, 32);
    TMP_FIELD(mVTSM_VOBS_SZ, 32);
    t.Record(mVTS_STAT, "mVTS_STAT");
    // The status byte and these 24 bits fill four bytes, which puts mVTS_SZ at byte 36 of the
    // record.
    TMP_RESERVED(m_padding63, 24);
    TMP_FIELD(mVTS_SZ, 32);
    TMP_RESERVED(m_padding64, 64);
    t.Record(mVTS_LCL_TM_ZONE, "mVTS_LCL_TM_ZONE");
    t.Record(mVTS_REC_TM, "mVTS_REC_TM");
    t.Record(mVTSTT_VOBS_REC_TM, "mVTSTT_VOBS_REC_TM");
    // The two-byte zone, two five-byte times and these four bytes make 16, so the attributes below
    // start at byte 64.
    TMP_RESERVED(m_padding65, 32);
    t.Record(mVTSM_V_ATR, "mVTSM_V_ATR");
    t.Record(mVTSM_AST_Ns, "mVTSM_AST_Ns");
    t.Record(mVTSM_AST_ATR, "mVTSM_AST_ATR");
    t.Record(mVTSM_SPST_Ns, "mVTSM_SPST_Ns");
    t.Record(mVTSM_SPST_ATR, "mVTSM_SPST_ATR");
    TMP_RESERVED(m_padding70, 48);
    t.Record(mVTS_V_ATR, "mVTS_V_ATR");
    t.Record(mVTS_AST_Ns, "mVTS_AST_Ns");
    // The size is fixed and does not follow mVTS_AST_Ns, so the subpicture fields behind it stay
    // at the same offset for any stream count.
    t.Array(mVTS_AST_ATRT, "mVTS_AST_ATRT", {.indexBase = 1, .maximum = 2, .fixed = true});
    t.Record(mVTS_SPST_Ns, "mVTS_SPST_Ns");
    t.Record(mVTS_SPST_ATR, "mVTS_SPST_ATR");
    TMP_RESERVED(m_padding73, 160);
}

} // namespace SD_TMP_VMGI

namespace SD_TMP_EXTI {

// 12 bytes of text and 64 bits of values and reserved runs make 20 bytes.
void TMP_EXTI_MAT::DeclareFields(FieldTable& t)
{
    TMP_TEXT(mTMP_EXTI_ID, 12);
    TMP_FIELD(mTV_VERN, 16);
    TMP_RESERVED(m_padding92, 16);
    TMP_FIELD(mCAT_INF_Ns, 8);
    TMP_RESERVED(m_padding93, 24);
}

void TMP_EXTI_MAT::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    ReportValidationFailure(stream, Identifies(mTMP_EXTI_ID, "TMP-EXT-INFO"), "mTMP_EXTI_ID");
}

void CAT_INF_SRPT::CAT_INF_SRP::DeclareFields(FieldTable& t)
{
    TMP_FIELD(mCAT_ID, 16);
    TMP_FIELD(mCAT_INF_TYPE, 16);
    TMP_FIELD(mCAT_INF_SA, 32);
    TMP_FIELD(mCAT_INF_SZ, 32);
}

void CAT_INF_SRPT::CAT_INF_SRP::SetDefaults()
{
    BitPacker::SetDefaults();
    // A new search pointer is a category block unless its builder says otherwise; this comes after
    // the base call so that the 1 stays.
    mCAT_INF_TYPE.SetValue(1);
}

} // namespace SD_TMP_EXTI

namespace SD_CAT_INF {

void CAT_INF_MAT::DeclareFields(FieldTable& t)
{
    TMP_TEXT(mCAT_INF_ID, 12);
    TMP_FIELD(mTV_VERN, 16);
    TMP_RESERVED(m_padding97, 16);
    TMP_TEXT(mDIR_NAME1, 8);
    TMP_TEXT(mDIR_NAME2, 8);
    // Eight values of one byte each; the width is given here because a plain TmpValue does not
    // carry one.
    t.Array(mIMP_ID, "mIMP_ID", {.indexBase = 1, .maximum = 8, .fixed = true, .elementWidth = 8});
    t.Record(mCAT_CR_LCL_TM_ZONE, "mCAT_CR_LCL_TM_ZONE");
    t.Record(mCAT_CR_TM, "mCAT_CR_TM");
    // Zone, time and this byte make 2 + 5 + 1 = 8 bytes, and the group below has the same shape.
    TMP_RESERVED(m_padding98, 8);
    t.Record(mCAT_MD_LCL_TM_ZONE, "mCAT_MD_LCL_TM_ZONE");
    t.Record(mCAT_MD_TM, "mCAT_MD_TM");
    TMP_RESERVED(m_padding99, 8);
    TMP_FIELD(mEXF_INF_Ns, 16);
    TMP_RESERVED(m_padding100, 16);
}

void EXF_INF::EXF_CCI::DeclareFields(FieldTable& t)
{
    TMP_FIELD(mCGMS, 2);
    TMP_RESERVED(m_padding95, 6);
}

// The fields add up to 224 bits, so an entry takes 28 bytes.
void EXF_INF::DeclareFields(FieldTable& t)
{
    TMP_TEXT(mFILE_NAME, 12);
    t.Record(mEXF_CCI, "mEXF_CCI");
    // 24 bits, because the one-byte record before it shares the same four bytes; the largest value
    // is 16777215.
    TMP_FIELD(mEXF_SA, 24);
    TMP_FIELD(mEXF_SZ, 32);
    t.Record(mEXF_CR_TM_LCL_TM_ZONE, "mEXF_CR_TM_LCL_TM_ZONE");
    t.Record(mEXF_CR_TM, "mEXF_CR_TM");
    TMP_RESERVED(m_padding96, 8);
}

} // namespace SD_CAT_INF

} // namespace DvdBitPacker
