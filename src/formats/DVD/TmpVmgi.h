// The temporary video manager information of an unfinalised DVD-R video disc (DVD Specifications
// for Recordable Disc, Video, TMP_VMGI): the anchor that points at it, its management table, the
// records of the title sets recorded so far, the temporary extended information that lists extra
// files by category, and the recording time and time zone they are stamped with. All records have
// a fixed size; reserved runs are not kept (they pack as zero bits). The DVD-Video attribute records
// they hold are the title set's own (Attributes.h).
#pragma once

#include "formats/DVD/Attributes.h"

namespace DvdBitPacker {

using TmpValue = bitpacker::IntField<unsigned int, 0, 1>;

// A calendar time; every field at all one bits stands for a time that was not recorded.
class SD_RTR_TM : public bitpacker::BitPacker
{
    // The members carry no width of their own; DeclareFields gives it, so a year ends at 16383
    // because it is declared there with 14 bits.
    BITPACKER_RECORD(SD_RTR_TM)
    TmpValue mYear;
    TmpValue mMonth;
    // 31 is a real day and the unset marker at once. Look at another field, such as mMonth for 15,
    // to learn whether a date was recorded.
    TmpValue mDay;
    TmpValue mHour;
    TmpValue mMinute;
    TmpValue mSecond;

    void DeclareFields(bitpacker::FieldTable& t) override;
    // Produces the time that was not recorded, not a zero one: a year, month or day of 0 would
    // fail Validate.
    void SetDefaults() override;
    // Does not compare the fields with each other, so 31 February passes.
    void Validate(rt_stream& stream) override;
};

// A zone of two bytes that is stored beside a time and not inside SD_RTR_TM, so code that copies a
// time elsewhere has to take the zone along.
class SD_TM_ZONE : public bitpacker::BitPacker
{
    BITPACKER_RECORD(SD_TM_ZONE)
    TmpValue mTZ_TY;
    // Signed, unlike TmpValue, which would turn a stored 0xFFF into 4095 instead of -1.
    bitpacker::Int32BE mTZ_OFFSET; // 12-bit two's complement

    void DeclareFields(bitpacker::FieldTable& t) override;
};

// One sector at a fixed place: where the main and the reserve copy of the TMP_VMGI are.
class SD_TMP_VMGI_ANCP : public bitpacker::BitPacker
{
    BITPACKER_RECORD(SD_TMP_VMGI_ANCP)
    bitpacker::str mTMP_VMGI_ANCP_ID;
    TmpValue mTMP_VMGI_ANCP_EA;
    // This and the next member only record where the copies are; reading one of them, and choosing
    // which, is the caller's work.
    TmpValue mMAIN_TMP_VMGI_SA;
    TmpValue mRSV_TMP_VMGI_SA;
    // Whatever a disc holds in this run is lost when the record is read and packed again, so an
    // exact copy of the sector cannot be made through this class.
    bitpacker::reserved m_padding90;
    // Its length depends on what stands before it: a field added above shortens the fill, and the
    // anchor keeps its 2048 bytes.
    bitpacker::align m_padding91;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
};

namespace SD_TMP_VMGI {

// The management table. Its counts, locations and sizes are plain numbers that nothing in the
// class works out, so the code that builds the table has to keep mVTS_Ns and the rest in step with
// what it writes.
class TMP_VMGI_MAT : public bitpacker::BitPacker
{
public:
    // One byte with a single flag in its last bit. No check here ties the flag to mTMP_EXTI_SA and
    // mTMP_EXTI_SZ, so change the three together.
    class DISC_STAT : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(DISC_STAT)
        bitpacker::reserved m_padding84;
        TmpValue mTMP_EXTI_EXST;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    BITPACKER_RECORD(TMP_VMGI_MAT)
    bitpacker::str mTMP_VMG_ID;
    TmpValue mTMP_VMGI_EA;
    bitpacker::str mDISC_ID;
    SD_VTS_Common::VERN mVERN;
    bitpacker::reserved m_padding81;
    // Declared with eight bits, so the count ends at 255, as does mTT_Ns.
    TmpValue mVTS_Ns;
    TmpValue mTT_Ns;
    bitpacker::reserved m_padding82;
    TmpValue mCHRS;
    SD_TM_ZONE mTM_ZONE;
    bitpacker::reserved m_padding83;
    SD_RTR_TM mTMP_VMGI_CR_TM;
    DISC_STAT mDISC_STAT;
    bitpacker::reserved m_padding85;
    TmpValue mSYS_SZ;
    TmpValue mEXF_FSYS_SZ;
    TmpValue mTMP_EXTI_SA;
    TmpValue mTMP_EXTI_SZ;
    TmpValue mTMP_SBM_SA;
    TmpValue mTMP_SBM_SZ;
    bitpacker::reserved m_padding86;
    TmpValue mVTS_VOBS_INFT_SA;
    TmpValue mTT_INFT_SA;
    bitpacker::reserved m_padding87;
    // Takes 128 characters on disc whatever the length of the name; mMNFI below does the same.
    bitpacker::str mDISC_NAME;
    bitpacker::reserved m_padding88;
    bitpacker::str mMNFI;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
};

// One audio stream of a title set.
class VTS_AST_ATRT : public bitpacker::BitPacker
{
public:
    // The last byte of an audio entry. Its values are separate members, so a failed check carries
    // the name of the one that is not zero.
    class Application_Information : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(Application_Information)
        BITPACKER_FIXED_LAYOUT(Application_Information)
        bitpacker::reserved m_padding57;
        TmpValue mChannel_assignment_mode;
        TmpValue mVersion_number;
        TmpValue mMC_intro;
        TmpValue mSolo_Duet;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void Validate(rt_stream& stream) override;
    };

    BITPACKER_RECORD(VTS_AST_ATRT)
    TmpValue mAudio_coding_mode;
    TmpValue mMultichannel_extension;
    TmpValue mAudio_type;
    TmpValue mAudio_application_mode;
    // Validate sets no limit of its own on this member, nor on mNumber_of_Audio_channels, whose
    // three bits run from 0 to 7.
    TmpValue mQ_DRC;
    TmpValue mFs;
    bitpacker::reserved m_padding54;
    TmpValue mNumber_of_Audio_channels;
    TmpValue mSpecific_code;
    bitpacker::reserved m_padding55;
    TmpValue mSpecific_code_extension;
    bitpacker::reserved m_padding56;
    Application_Information mApplication_Information;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
};

// Where one recorded title set's files lie, and its attributes.
class VTS_VOBS_INFT : public bitpacker::BitPacker
{
public:
    // Seven reserved bits and then a flag, the same shape as VTS_STAT below.
    class VTSM_EXT : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(VTSM_EXT)
        bitpacker::reserved m_padding58;
        TmpValue mVTSM_VOBS_EXST;
        void DeclareFields(bitpacker::FieldTable& t) override;
    };
    // Laid out like VTSM_VOBS_CCI, but a type of its own, so a change to one leaves the other as
    // it is.
    class VTSTT_VOBS_CCI : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(VTSTT_VOBS_CCI)
        TmpValue mCGMS;
        bitpacker::reserved m_padding60;
        void DeclareFields(bitpacker::FieldTable& t) override;
    };
    class VTSM_VOBS_CCI : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(VTSM_VOBS_CCI)
        TmpValue mCGMS;
        bitpacker::reserved m_padding61;
        void DeclareFields(bitpacker::FieldTable& t) override;
    };
    class VTS_STAT : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(VTS_STAT)
        bitpacker::reserved m_padding62;
        TmpValue mIrregularFormat;
        void DeclareFields(bitpacker::FieldTable& t) override;
    };
    // Not the SD_VTS_Common record of the same name that the title set information uses. Inside
    // VTS_VOBS_INFT the bare name means this two-byte class, and the shared one needs its prefix;
    // the same goes for the stream count classes below.
    class VTSM_AST_ATR : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(VTSM_AST_ATR)
        TmpValue mAudio_coding_mode;
        bitpacker::reserved m_padding66;
        TmpValue mQuantization_DRC;
        TmpValue mFs;
        bitpacker::reserved m_padding67;
        TmpValue mNumber_of_audio_channels;
        void DeclareFields(bitpacker::FieldTable& t) override;
        void Validate(rt_stream& stream) override;
    };
    // Two bytes for a count that Validate limits to 0 or 1.
    class VTSM_SPST_Ns : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(VTSM_SPST_Ns)
        bitpacker::reserved m_padding68;
        TmpValue mNumber_Of_SubPicture_streams;
        void DeclareFields(bitpacker::FieldTable& t) override;
        void Validate(rt_stream& stream) override;
    };
    class VTSM_SPST_ATR : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(VTSM_SPST_ATR)
        TmpValue mSubPicture_coding_mode;
        bitpacker::reserved m_padding69;
        void DeclareFields(bitpacker::FieldTable& t) override;
    };
    class VTS_AST_Ns : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(VTS_AST_Ns)
        bitpacker::reserved m_padding71;
        TmpValue mNumber_of_Audio_streams;
        void DeclareFields(bitpacker::FieldTable& t) override;
        void Validate(rt_stream& stream) override;
    };
    // The count may go up to 32, yet the enclosing record keeps one subpicture attribute record.
    class VTS_SPST_Ns : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(VTS_SPST_Ns)
        bitpacker::reserved m_padding72;
        TmpValue mNumber_of_SubPicture_streams;
        void DeclareFields(bitpacker::FieldTable& t) override;
        void Validate(rt_stream& stream) override;
    };

    // The members stand in the order in which DeclareFields lists them. The list there decides the
    // layout, so a new member needs an entry at the right place in it.
    BITPACKER_RECORD(VTS_VOBS_INFT)
    TmpValue mVTSI_SA;
    TmpValue mVTSI_BUP_SA;
    TmpValue mVTSTT_VOBS_SA;
    TmpValue mVTSTT_VOBS_SZ;
    VTSM_EXT mVTSM_EXT;
    bitpacker::reserved m_padding59;
    TmpValue mVTSM_LCD;
    VTSTT_VOBS_CCI mVTSTT_VOBS_CCI;
    VTSM_VOBS_CCI mVTSM_VOBS_CCI;
    TmpValue mVTSI_SZ;
    TmpValue mVTSM_VOBS_SA;
    TmpValue mVTSM_VOBS_SZ;
    VTS_STAT mVTS_STAT;
    bitpacker::reserved m_padding63;
    TmpValue mVTS_SZ;
    bitpacker::reserved m_padding64;
    // The record's only time zone; it stands before both of its times.
    SD_TM_ZONE mVTS_LCL_TM_ZONE;
    SD_RTR_TM mVTS_REC_TM;
    SD_RTR_TM mVTSTT_VOBS_REC_TM;
    bitpacker::reserved m_padding65;
    SD_VTS_Common::VTSM_V_ATR mVTSM_V_ATR;
    SD_VTS_Common::VTSM_AST_Ns mVTSM_AST_Ns;
    VTSM_AST_ATR mVTSM_AST_ATR;
    VTSM_SPST_Ns mVTSM_SPST_Ns;
    VTSM_SPST_ATR mVTSM_SPST_ATR;
    bitpacker::reserved m_padding70;
    SD_VTS_Common::VTS_V_ATR mVTS_V_ATR;
    VTS_AST_Ns mVTS_AST_Ns;
    // DeclareFields fixes this at two entries, so both are stored even when mVTS_AST_Ns says 0 or
    // 1; go by that count to tell how many streams there are.
    bitpacker::array<VTS_AST_ATRT> mVTS_AST_ATRT;
    VTS_SPST_Ns mVTS_SPST_Ns;
    SD_VTS_Common::VTS_SPST_ATR_elt mVTS_SPST_ATR;
    bitpacker::reserved m_padding73;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

} // namespace SD_TMP_VMGI

namespace SD_TMP_EXTI {

// The head of the extended information, 20 bytes long. The search pointers are not members, so a
// reader takes the count from here and reads the CAT_INF_SRP records itself.
class TMP_EXTI_MAT : public bitpacker::BitPacker
{
    BITPACKER_RECORD(TMP_EXTI_MAT)
    bitpacker::str mTMP_EXTI_ID;
    TmpValue mTV_VERN;
    bitpacker::reserved m_padding92;
    TmpValue mCAT_INF_Ns;
    bitpacker::reserved m_padding93;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Validate(rt_stream& stream) override;
};

namespace CAT_INF_SRPT {

// 12 bytes that lead to one category block by its location and size.
class CAT_INF_SRP : public bitpacker::BitPacker
{
    BITPACKER_RECORD(CAT_INF_SRP)
    TmpValue mCAT_ID;
    TmpValue mCAT_INF_TYPE; // 1: a category block of extra files
    TmpValue mCAT_INF_SA;
    TmpValue mCAT_INF_SZ;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

} // namespace CAT_INF_SRPT

} // namespace SD_TMP_EXTI

namespace SD_CAT_INF {

// The head of a category block, 60 bytes long. The EXF_INF records are separate, so the code that
// writes them has to keep mEXF_INF_Ns equal to their number.
class CAT_INF_MAT : public bitpacker::BitPacker
{
    BITPACKER_RECORD(CAT_INF_MAT)
    bitpacker::str mCAT_INF_ID;
    TmpValue mTV_VERN;
    bitpacker::reserved m_padding97;
    bitpacker::str mDIR_NAME1;
    bitpacker::str mDIR_NAME2;
    bitpacker::array<TmpValue> mIMP_ID;
    SD_TM_ZONE mCAT_CR_LCL_TM_ZONE;
    SD_RTR_TM mCAT_CR_TM;
    bitpacker::reserved m_padding98;
    SD_TM_ZONE mCAT_MD_LCL_TM_ZONE;
    SD_RTR_TM mCAT_MD_TM;
    bitpacker::reserved m_padding99;
    TmpValue mEXF_INF_Ns;
    bitpacker::reserved m_padding100;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

// One extra file. Nothing in the entry varies in length, so a run of them can be stepped through
// at 28 bytes apiece: three take 84.
class EXF_INF : public bitpacker::BitPacker
{
public:
    class EXF_CCI : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(EXF_CCI)
        TmpValue mCGMS;
        bitpacker::reserved m_padding95;
        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    BITPACKER_RECORD(EXF_INF)
    bitpacker::str mFILE_NAME;
    EXF_CCI mEXF_CCI;
    TmpValue mEXF_SA;
    TmpValue mEXF_SZ;
    // Zone and time stand side by side here, seven bytes together, and one reserved byte rounds
    // them up to eight.
    SD_TM_ZONE mEXF_CR_TM_LCL_TM_ZONE;
    SD_RTR_TM mEXF_CR_TM;
    bitpacker::reserved m_padding96;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

} // namespace SD_CAT_INF

} // namespace DvdBitPacker
