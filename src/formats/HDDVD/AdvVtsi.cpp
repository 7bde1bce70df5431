/*
 * Declares the bit layout of each ADV_VTSI record and the limits its values have to meet. A
 * DeclareFields lists the members in file order, so that one list fixes the position, width and
 * reported name of each field. In both tables the header record comes first because its count
 * sizes the two arrays behind it. Validate stands apart from the layout: it runs the base check
 * and then reports values outside the limits.
 */
#include "formats/HDDVD/AdvVtsi.h"

#define HD_FIELD(member, bits) t.Field(member, #member, bits)
#define HD_RESERVED(member, bits) t.Reserved(member, #member, bits)
// The condition handed over is the one that must hold, and the limit itself still passes. The
// macros expect the enclosing method to call its parameter t or stream.
#define HD_AT_MOST(member, limit) ReportValidationFailure(stream, member.GetValue() <= (limit), #member)

namespace HdDvdBitPacker {

using namespace bitpacker;

namespace {

// Align takes its boundary in bits, hence 16384 rather than 2048.
constexpr std::uint64_t kSectorBits = 2048 * 8;

// Numbering continues after 0 to 5, which the arrays of the attribute set use, so no id repeats
// across the two.
enum MemberId : std::uint64_t {
    kFileName = 6,
    kStopTimes = 7,
    kGapLengths = 8,
    kTitleSetIdentifier = 9,
    kAttributePointers = 10,
    kAttributeSets = 11,
    kInformationPointers = 12,
    kInformationEntries = 13,
};

} // namespace

void VTS_EVOB_ATR_SRP::DeclareFields(FieldTable& t)
{
    HD_FIELD(mVTS_EVOB_ATR_SA, 32);
}

void VTS_EVOBI_SRP::DeclareFields(FieldTable& t)
{
    HD_FIELD(mVTS_EVOBI_SA, 32);
}

void VTS_EVOBI::EVOB_ID::DeclareFields(FieldTable& t)
{
    HD_FIELD(mApplication_type, 4);
    HD_RESERVED(m_padding21, 5);
    HD_FIELD(mA0_GAP_LOC, 2);
    HD_FIELD(mA1_GAP_LOC, 2);
    HD_RESERVED(m_padding22, 3);
}

// One entry adds up to 320 bytes. The two-byte id and the 255-byte name end at byte 257, and the
// reserved byte after them puts mEVOB_ADR_OFS at the even offset 258.
void VTS_EVOBI::DeclareFields(FieldTable& t)
{
    t.Record(mEVOB_ID, "mEVOB_ID");
    t.Text(mEVOB_FNAME, "mEVOB_FNAME", {.indexBase = 1, .maximum = 255, .fixed = true, .memberId = kFileName});
    HD_RESERVED(m_padding23, 8);
    HD_FIELD(mEVOB_ADR_OFS, 32);
    HD_FIELD(mEVOB_ATRN, 32);
    HD_FIELD(mEVOB_V_S_PTM, 32);
    HD_FIELD(mEVOB_V_E_PTM, 32);
    HD_FIELD(mEVOB_SZ, 32);
    HD_FIELD(mEVOB_INDEX, 16);
    HD_RESERVED(m_padding24, 16);
    HD_FIELD(mEVOB_FIRST_SCR, 32);
    HD_FIELD(mPREV_EVOB_LAST_SCR, 32);
    t.Array(mEVOB_A_STP_PTM, "mEVOB_A_STP_PTM",
            {.maximum = 2, .fixed = true, .elementWidth = 32, .memberId = kStopTimes});
    t.Array(mEVOB_A_GAP_LEN, "mEVOB_A_GAP_LEN",
            {.maximum = 2, .fixed = true, .elementWidth = 16, .memberId = kGapLengths});
    HD_RESERVED(m_padding25, 144);
}

void VTS_EVOBI::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    ReportValidationFailure(stream, mEVOB_ADR_OFS.GetValue() == 0, "mEVOB_ADR_OFS");
    // The same bound as for mEVOB_Ns below, although 16 bits could hold 65535.
    HD_AT_MOST(mEVOB_INDEX, 1998u);
}

// The reserved runs keep later fields at their offsets, for example mVTSI_MAT_EA at byte 128 and
// mVTS_EVOB_ATRT_SA at byte 184. The whole record is 1024 bytes, so a changed width must be
// balanced in the run next to it.
void ADV_VTSI::ADV_VTSI_MAT::DeclareFields(FieldTable& t)
{
    t.Text(mVTS_ID, "mVTS_ID", {.indexBase = 1, .maximum = 12, .fixed = true, .memberId = kTitleSetIdentifier});
    HD_RESERVED(m_padding26, 128);
    HD_FIELD(mVTSI_EA, 32);
    HD_FIELD(mADV_VERN, 16);
    HD_FIELD(mADV_VTS_CAT, 32);
    HD_RESERVED(m_padding27, 720);
    HD_FIELD(mVTSI_MAT_EA, 32);
    HD_RESERVED(m_padding28, 416);
    HD_FIELD(mVTS_EVOB_ATRT_SA, 32);
    HD_FIELD(mVTS_EVOBIT_SA, 32);
    HD_RESERVED(m_padding29, 6656);
}

void ADV_VTSI::ADV_VTSI_MAT::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    ReportValidationFailure(stream, mADV_VERN.GetValue() == 0x10, "mADV_VERN");
    HD_AT_MOST(mADV_VTS_CAT, 3u);
}

void ADV_VTSI::VTS_EVOB_ATRT::VTS_EVOB_ATRTI::DeclareFields(FieldTable& t)
{
    HD_FIELD(mVTS_EVOB_ATR_Ns, 16);
    HD_RESERVED(m_padding31, 16);
    HD_FIELD(mVTS_EVOB_ATRT_EA, 32);
}

void ADV_VTSI::VTS_EVOB_ATRT::VTS_EVOB_ATRTI::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    HD_AT_MOST(mVTS_EVOB_ATR_Ns, 511u);
}

// All search pointers precede the first attribute set. A count of 2 gives 8 header bytes, 2 x 4
// pointer bytes and 2 x 1024 attribute bytes: 2064 in all.
void ADV_VTSI::VTS_EVOB_ATRT::DeclareFields(FieldTable& t)
{
    t.Record(mVTS_EVOB_ATRTI, "mVTS_EVOB_ATRTI");
    t.Array(mVTS_EVOB_ATR_SRP, "mVTS_EVOB_ATR_SRP", {.indexBase = 1, .memberId = kAttributePointers},
            CountIn(mVTS_EVOB_ATRTI.mVTS_EVOB_ATR_Ns));
    t.Array(mVTS_EVOB_ATR, "mVTS_EVOB_ATR", {.indexBase = 1, .memberId = kAttributeSets},
            CountIn(mVTS_EVOB_ATRTI.mVTS_EVOB_ATR_Ns));
}

void ADV_VTSI::VTS_EVOBIT::VTS_EVOBITI::DeclareFields(FieldTable& t)
{
    HD_FIELD(mEVOB_Ns, 32);
    HD_FIELD(mVTS_EVOBIT_EA, 32);
}

void ADV_VTSI::VTS_EVOBIT::VTS_EVOBITI::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    HD_AT_MOST(mEVOB_Ns, 1998u);
}

// Sized like the attribute table but with 320-byte entries: a count of 3 gives 8 + 12 + 960 = 980
// bytes.
void ADV_VTSI::VTS_EVOBIT::DeclareFields(FieldTable& t)
{
    t.Record(mVTS_EVOBITI, "mVTS_EVOBITI");
    t.Array(mVTS_EVOBI_SRP, "mVTS_EVOBI_SRP", {.indexBase = 1, .memberId = kInformationPointers},
            CountIn(mVTS_EVOBITI.mEVOB_Ns));
    t.Array(mVTS_EVOBI, "mVTS_EVOBI", {.indexBase = 1, .memberId = kInformationEntries},
            CountIn(mVTS_EVOBITI.mEVOB_Ns));
}

void ADV_VTSI::DeclareFields(FieldTable& t)
{
    t.Record(mADV_VTSI_MAT, "mADV_VTSI_MAT");
    // The 1024-byte management table is filled up to 2048, where the attribute table starts. With
    // two attribute sets that table ends at 4112, and the next alignment moves the information
    // table to 6144.
    t.Align(m_padding30, "m_padding30", kSectorBits);
    t.Record(mVTS_EVOB_ATRT, "mVTS_EVOB_ATRT");
    t.Align(m_padding32, "m_padding32", kSectorBits);
    t.Record(mVTS_EVOBIT, "mVTS_EVOBIT");
    t.Align(m_padding33, "m_padding33", kSectorBits);
}

} // namespace HdDvdBitPacker
