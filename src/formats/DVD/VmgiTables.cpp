/*
 * Lays out four tables of the video manager (menu units, parental masks, title set attributes and
 * text) as bit fields, and reads, measures, searches and writes them. Each DeclareFields gives the
 * order and widths that the framework walks. The top-level tables and the menu unit also hold
 * elements found through the addresses in their search pointers, so their Unpack, AddBitSize,
 * FindMemberOffset and Pack hand the element array, the pointer array and the address member to
 * the shared placement helpers. Those let the framework walk the head alone, then deal with the
 * elements themselves. Counts are read from headers, which must therefore be declared before the
 * arrays they size.
 */
#include "formats/DVD/Vmgi.h"

#include "formats/DVD/VmgiPlacement.h"

// `#member` turns the member's own spelling into its field name, so renaming a member renames the
// field too. Both macros expect the FieldTable parameter to be called `t`.
#define DVD_FIELD(member, bits) t.Field(member, #member, bits)
#define DVD_RESERVED(member, bits) t.Reserved(member, #member, bits)

namespace DvdBitPacker {

using namespace bitpacker;
using namespace vmgi_placement;

// ---- menu program chain units ----

void SD_VMGI_Base::VMGM_PGCI_UT::VMGM_PGCI_UTI::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mVMGM_LU_Ns, 16);
    DVD_RESERVED(m_padding51, 16);
    DVD_FIELD(mVMGM_PGCI_UT_EA, 32);
}

void SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU_SRP::VMGM_EXST::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mTTM_EXST, 1);
    DVD_RESERVED(m_padding53, 7);
}

// One pointer takes 64 bits: 16 + 8 + 8 for the nested record + 32. Unpack relies on this size to
// know where the head ends, so a changed width moves the lowest address it accepts.
void SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU_SRP::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mVMGM_LCD, 16);
    DVD_RESERVED(m_padding52, 8);
    t.Record(mVMGM_EXST, "mVMGM_EXST");
    DVD_FIELD(mVMGM_LU_SA, 32);
}

void SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU::VMGM_LUI::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mVMGM_PGCI_SRP_Ns, 16);
    DVD_RESERVED(m_padding54, 16);
    DVD_FIELD(mVMGM_LU_EA, 32);
}

// The widths add up to 32 bits (1 + 3 + 4 + 2 + 2 + 4 + 16), which with the 32-bit address behind
// them makes an 8-byte pointer.
void SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU::VMGM_PGCI_SRP::VMGM_PGC_CAT::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mEntry_type, 1);
    DVD_RESERVED(m_padding55, 3);
    DVD_FIELD(mMenu_ID, 4);
    DVD_FIELD(mBlock_mode, 2);
    DVD_FIELD(mBlock_type, 2);
    DVD_RESERVED(m_padding56, 4);
    DVD_FIELD(mPTL_ID_FLD, 16);
}

void SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU::VMGM_PGCI_SRP::DeclareFields(FieldTable& t)
{
    t.Record(mVMGM_PGC_CAT, "mVMGM_PGC_CAT");
    DVD_FIELD(mVMGM_PGCI_SA, 32);
}

void SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU::DeclareFields(FieldTable& t)
{
    t.Record(mVMGM_LUI, "mVMGM_LUI");
    t.Array(mVMGM_PGCI_SRP, "mVMGM_PGCI_SRP", {.indexBase = 1, .memberId = kMenuChainPointers},
            CountIn(mVMGM_LUI.mVMGM_PGCI_SRP_Ns));
    // Left out while a placement helper walks the head. Declared then, the chains would be taken
    // from the bytes right behind the pointers instead of from the addresses the pointers hold.
    if (!placing)
        t.Array(mVMGM_PGCI, "mVMGM_PGCI", {.indexBase = 1, .memberId = kMenuChains},
                CountIn(mVMGM_LUI.mVMGM_PGCI_SRP_Ns));
}

// Addresses count bytes from this unit's own first byte, not from the enclosing table. With two
// pointers the head is 8 + 2 * 8 = 24 bytes, so address 24 is the lowest accepted and 20 or 0
// throws. The cursor ends behind the furthest element, whatever the order of the pointers; the
// declared end address plays no part.
void SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU::Unpack(ConstBitPtr& cursor)
{
    UnpackTable(*this, cursor, mVMGM_PGCI, mVMGM_PGCI_SRP, &VMGM_PGCI_SRP::mVMGM_PGCI_SA, [](auto& element, ConstBitPtr& c) { element.Unpack(c); });
}

// Runs the same placement as Pack but leaves the pointers untouched, so the result includes gaps
// between elements and counts a shared element once. Without elements it is the size of the head.
std::uint64_t SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU::AddBitSize(std::uint64_t& counter)
{
    return TableAddBitSize(*this, counter, mVMGM_PGCI, mVMGM_PGCI_SRP, &VMGM_PGCI_SRP::mVMGM_PGCI_SA);
}

// The head is searched first, then the elements at the places Pack would give them. When nothing
// matches, `counter` has moved past the whole unit, so a caller can go on with what follows.
bool SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
    return TableFindMemberOffset(*this, counter, member, mVMGM_PGCI, mVMGM_PGCI_SRP, &VMGM_PGCI_SRP::mVMGM_PGCI_SA);
}

// Can change the record: an address that lies before the end of what precedes it is set to that
// end, and this happens before the head is written so the stored pointers match.
void SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU::Pack(BitPtr& cursor)
{
    TablePack(*this, cursor, mVMGM_PGCI, mVMGM_PGCI_SRP, &VMGM_PGCI_SRP::mVMGM_PGCI_SA);
}

void SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU::Read(rt_stream& stream, std::uint64_t& position)
{
    ReadByUnpacking(*this, stream, position);
}

void SD_VMGI_Base::VMGM_PGCI_UT::DeclareFields(FieldTable& t)
{
    t.Record(mVMGM_PGCI_UTI, "mVMGM_PGCI_UTI");
    t.Array(mVMGM_LU_SRP, "mVMGM_LU_SRP", {.indexBase = 1, .memberId = kMenuUnitPointers},
            CountIn(mVMGM_PGCI_UTI.mVMGM_LU_Ns));
    if (!placing)
        t.Array(mVMGM_LU, "mVMGM_LU", {.indexBase = 1, .memberId = kMenuUnits}, CountIn(mVMGM_PGCI_UTI.mVMGM_LU_Ns));
}

// Each unit unpacked here is itself a placed table, and its chains are charged to the same read
// budget as the units, since only the outermost read resets it. A unit named by two pointers is
// unpacked once, copied, and charged at both uses.
void SD_VMGI_Base::VMGM_PGCI_UT::Unpack(ConstBitPtr& cursor)
{
    UnpackTable(*this, cursor, mVMGM_LU, mVMGM_LU_SRP, &VMGM_LU_SRP::mVMGM_LU_SA, [](auto& element, ConstBitPtr& c) { element.Unpack(c); });
}

std::uint64_t SD_VMGI_Base::VMGM_PGCI_UT::AddBitSize(std::uint64_t& counter)
{
    return TableAddBitSize(*this, counter, mVMGM_LU, mVMGM_LU_SRP, &VMGM_LU_SRP::mVMGM_LU_SA);
}

bool SD_VMGI_Base::VMGM_PGCI_UT::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
    return TableFindMemberOffset(*this, counter, member, mVMGM_LU, mVMGM_LU_SRP, &VMGM_LU_SRP::mVMGM_LU_SA);
}

void SD_VMGI_Base::VMGM_PGCI_UT::Pack(BitPtr& cursor)
{
    TablePack(*this, cursor, mVMGM_LU, mVMGM_LU_SRP, &VMGM_LU_SRP::mVMGM_LU_SA);
}

void SD_VMGI_Base::VMGM_PGCI_UT::Read(rt_stream& stream, std::uint64_t& position)
{
    ReadByUnpacking(*this, stream, position);
}

// ---- parental management ----

void SD_VMGI_Base::PTL_MAIT::PTL_MAITI::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mCTY_Ns, 16);
    t.Record(mVTS_Ns, "mVTS_Ns");
    DVD_FIELD(mPTL_MAIT_EA, 32);
}

// One country is the smallest count that Validate accepts; a zero here would make a default header
// fail its own check.
void SD_VMGI_Base::PTL_MAIT::PTL_MAITI::SetDefaults()
{
    mCTY_Ns.SetValue(1);
    BitPacker::SetDefaults();
}

// The field is 16 bits wide, but only 1 to 255 passes: 0 and 256 are both reported.
void SD_VMGI_Base::PTL_MAIT::PTL_MAITI::Validate(rt_stream& stream)
{
    const unsigned int countries = mCTY_Ns.GetValue();
    ReportValidationFailure(stream, countries >= 1 && countries <= 255, "mCTY_Ns");
    BitPacker::Validate(stream);
}

void SD_VMGI_Base::PTL_MAIT::PTL_MAI_SRP::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mCTY_CD, 16);
    DVD_RESERVED(m_padding58, 16);
    // Only 16 bits, unlike the 32-bit addresses of the other tables here, so a pointer can name no
    // start beyond byte 65535 of the table.
    DVD_FIELD(mPTL_MAI_SA, 16);
    DVD_RESERVED(m_padding59, 16);
}

void SD_VMGI_Base::PTL_MAIT::PTL_MAI::PTL_LVLI::PTL_ID_FLD_VTS::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mvts_mask, 16);
}

void SD_VMGI_Base::PTL_MAIT::PTL_MAI::PTL_LVLI::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mPTL_ID_FLD_VMG, 16);
    // No count is given because the level doesn't store one. The array has to be sized from
    // outside before the level is unpacked, which UnpackWithMasks does.
    t.Array(mPTL_ID_FLD_VTS, "mPTL_ID_FLD_VTS", {.indexBase = 1, .memberId = kTitleSetMasks});
}

void SD_VMGI_Base::PTL_MAIT::PTL_MAI::DeclareFields(FieldTable& t)
{
    t.Array(mPTL_LVLI, "mPTL_LVLI", {.indexBase = 1, .maximum = 8, .fixed = true, .memberId = kLevels});
}

// Reads the eight levels back to back, each one its own 16-bit mask followed by one mask per title
// set. With three title sets a level is 16 + 3 * 16 = 64 bits, so a country takes 64 bytes; with
// none it takes 16.
void SD_VMGI_Base::PTL_MAIT::PTL_MAI::UnpackWithMasks(ConstBitPtr& cursor, std::uint64_t titleSets)
{
    RequireByteBoundary(cursor);
    for (PTL_LVLI& level : mPTL_LVLI) {
        // The level's own mask comes first; its title-set masks must fit behind it.
        const std::uint64_t left = cursor.BitsLeft();
        // Also protects the subtraction below: with fewer than 16 bits left, the unsigned `left -
        // 16` would wrap round to a huge limit.
        if (left < 16)
            BITPACKER_OUT_OF_BOUNDS("a parental level ends past the bytes there");
        // Must come before the level's Unpack, which reads as many masks as the array then holds.
        if (level.mPTL_ID_FLD_VTS.size() != titleSets)
            level.mPTL_ID_FLD_VTS.ResizeFromData(titleSets, left - 16);
        level.Unpack(cursor);
    }
}

void SD_VMGI_Base::PTL_MAIT::DeclareFields(FieldTable& t)
{
    t.Record(mPTL_MAITI, "mPTL_MAITI");
    t.Array(mPTL_MAI_SRP, "mPTL_MAI_SRP", {.indexBase = 1, .memberId = kCountryPointers},
            CountIn(mPTL_MAITI.mCTY_Ns));
    if (!placing)
        t.Array(mPTL_MAI, "mPTL_MAI", {.indexBase = 1, .memberId = kCountries}, CountIn(mPTL_MAITI.mCTY_Ns));
}

void SD_VMGI_Base::PTL_MAIT::Unpack(ConstBitPtr& cursor)
{
    // As many title-set masks per level as the header, just read, declares.
    UnpackTable(*this, cursor, mPTL_MAI, mPTL_MAI_SRP, &PTL_MAI_SRP::mPTL_MAI_SA, [this](PTL_MAI& country, ConstBitPtr& c) {
        // A plain Unpack of the country could not learn the number of masks, as neither the
        // country nor its levels hold it.
        country.UnpackWithMasks(c, mPTL_MAITI.mVTS_Ns.mNumber_Video_Title_Sets.GetValue());
    });
}

std::uint64_t SD_VMGI_Base::PTL_MAIT::AddBitSize(std::uint64_t& counter)
{
    return TableAddBitSize(*this, counter, mPTL_MAI, mPTL_MAI_SRP, &PTL_MAI_SRP::mPTL_MAI_SA);
}

bool SD_VMGI_Base::PTL_MAIT::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
    return TableFindMemberOffset(*this, counter, member, mPTL_MAI, mPTL_MAI_SRP, &PTL_MAI_SRP::mPTL_MAI_SA);
}

void SD_VMGI_Base::PTL_MAIT::Pack(BitPtr& cursor)
{
    TablePack(*this, cursor, mPTL_MAI, mPTL_MAI_SRP, &PTL_MAI_SRP::mPTL_MAI_SA);
}

void SD_VMGI_Base::PTL_MAIT::Read(rt_stream& stream, std::uint64_t& position)
{
    ReadByUnpacking(*this, stream, position);
}

// ---- title set attributes ----

void SD_VMGI_Base::VTS_ATRT::VTS_ATRTI::DeclareFields(FieldTable& t)
{
    t.Record(mVTS_Ns, "mVTS_Ns");
    DVD_RESERVED(m_padding61, 16);
    DVD_FIELD(mVTS_ATRT_EA, 32);
}

void SD_VMGI_Base::VTS_ATRT::VTS_ATR_SRP::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mVTS_ATR_SA, 32);
}

// Nothing here is found by address, so the reserved runs keep the later records at their offsets:
// 448 + 128 bits are 72 bytes, and 1312 bits are 164. Dropping or resizing one shifts everything
// behind it.
void SD_VMGI_Base::VTS_ATRT::VTS_ATR::VTS_ATRI::DeclareFields(FieldTable& t)
{
    t.Record(mVTSM_V_ATR, "mVTSM_V_ATR");
    t.Record(mVTSM_AST_Ns, "mVTSM_AST_Ns");
    t.Record(mVTSM_AST_ATR, "mVTSM_AST_ATR");
    DVD_RESERVED(m_padding62, 448);
    DVD_RESERVED(m_padding63, 128);
    t.Record(mVTSM_SPST_Ns, "mVTSM_SPST_Ns");
    t.Record(mVTSM_SPST_ATR, "mVTSM_SPST_ATR");
    DVD_RESERVED(m_padding64, 1312);
    t.Record(mVTS_V_ATR, "mVTS_V_ATR");
    t.Record(mVTS_AST_Ns, "mVTS_AST_Ns");
    t.Record(mVTS_AST_ATRT, "mVTS_AST_ATRT");
    DVD_RESERVED(m_padding65, 128);
    t.Record(mVTS_SPST_Ns, "mVTS_SPST_Ns");
    t.Record(mVTS_SPST_ATRT, "mVTS_SPST_ATRT");
    DVD_RESERVED(m_padding66, 16);
    t.Record(mVTS_MU_AST_ATRT, "mVTS_MU_AST_ATRT");
    DVD_RESERVED(m_padding67, 320);
}

void SD_VMGI_Base::VTS_ATRT::VTS_ATR::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mVTS_ATR_EA, 32);
    t.Record(mVTS_CAT, "mVTS_CAT");
    t.Record(mVTS_ATRI, "mVTS_ATRI");
}

void SD_VMGI_Base::VTS_ATRT::DeclareFields(FieldTable& t)
{
    t.Record(mVTS_ATRTI, "mVTS_ATRTI");
    // The count lies one record deeper than in the menu tables, inside the title set number record
    // of the header. Pointers and attribute records share it, one of each per title set.
    t.Array(mVTS_ATR_SRP, "mVTS_ATR_SRP", {.indexBase = 1, .memberId = kAttributePointers},
            CountIn(mVTS_ATRTI.mVTS_Ns.mNumber_Video_Title_Sets));
    if (!placing)
        t.Array(mVTS_ATR, "mVTS_ATR", {.indexBase = 1, .memberId = kAttributeRecords},
                CountIn(mVTS_ATRTI.mVTS_Ns.mNumber_Video_Title_Sets));
}

void SD_VMGI_Base::VTS_ATRT::Unpack(ConstBitPtr& cursor)
{
    UnpackTable(*this, cursor, mVTS_ATR, mVTS_ATR_SRP, &VTS_ATR_SRP::mVTS_ATR_SA, [](auto& element, ConstBitPtr& c) { element.Unpack(c); });
}

std::uint64_t SD_VMGI_Base::VTS_ATRT::AddBitSize(std::uint64_t& counter)
{
    return TableAddBitSize(*this, counter, mVTS_ATR, mVTS_ATR_SRP, &VTS_ATR_SRP::mVTS_ATR_SA);
}

bool SD_VMGI_Base::VTS_ATRT::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
    return TableFindMemberOffset(*this, counter, member, mVTS_ATR, mVTS_ATR_SRP, &VTS_ATR_SRP::mVTS_ATR_SA);
}

void SD_VMGI_Base::VTS_ATRT::Pack(BitPtr& cursor)
{
    TablePack(*this, cursor, mVTS_ATR, mVTS_ATR_SRP, &VTS_ATR_SRP::mVTS_ATR_SA);
}

void SD_VMGI_Base::VTS_ATRT::Read(rt_stream& stream, std::uint64_t& position)
{
    ReadByUnpacking(*this, stream, position);
}

// ---- text data ----

void SD_VMGI_Base::TXTDT_MG::TXTDT_MGI::DeclareFields(FieldTable& t)
{
    // Twelve 8-bit elements, then 16 + 16 + 32 bits, make a header of 20 bytes. With two 8-byte
    // pointers behind it the head ends at byte 36, the first place a text unit may start.
    t.Array(mTXTDT_ID, "mTXTDT_ID",
            {.indexBase = 1, .maximum = 12, .fixed = true, .elementWidth = 8, .memberId = kTextIdentifier});
    DVD_RESERVED(m_padding69, 16);
    DVD_FIELD(mTXTDT_LU_Ns, 16);
    DVD_FIELD(mTXTDT_MG_EA, 32);
}

void SD_VMGI_Base::TXTDT_MG::TXTDT_LU_SRP::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mTXTDT_LCD, 16);
    DVD_RESERVED(m_padding70, 8);
    DVD_FIELD(mCHRS, 8);
    DVD_FIELD(mTXTDT_LU_SA, 32);
}

void SD_VMGI_Base::TXTDT_MG::TXTDT_LU::TXTDT_LUI::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding71, 16);
    DVD_FIELD(mTXTDT_LU_EA, 16);
}

void SD_VMGI_Base::TXTDT_MG::TXTDT_LU::TXTDTI::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mIT_TXTDT_SRP_Ns, 16);
    DVD_RESERVED(m_padding72, 16);
}

void SD_VMGI_Base::TXTDT_MG::TXTDT_LU::IT_TXTDT_SRP::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mIT_TXT_IDCD, 8);
    DVD_RESERVED(m_padding73, 8);
    DVD_FIELD(mIT_TXT_SA, 16);
}

void SD_VMGI_Base::TXTDT_MG::TXTDT_LU::IT_TXT::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mtxt, 8);
}

// Walked in sequence, without placement. The parts before the item pointers have a fixed size of 4
// + 2 + 99 * 2 + 4 = 208 bytes, and each item pointer adds 4, so with three items the text starts
// at byte 220 of the unit.
void SD_VMGI_Base::TXTDT_MG::TXTDT_LU::DeclareFields(FieldTable& t)
{
    t.Record(mTXTDT_LUI, "mTXTDT_LUI");
    DVD_FIELD(mIT_TXTDT_SRP_SA_VLM, 16);
    t.Array(mIT_TXTDT_SRP_SRP_TT, "mIT_TXTDT_SRP_SRP_TT",
            {.indexBase = 1, .maximum = 99, .fixed = true, .elementWidth = 16, .memberId = kTitleTextPointers});
    t.Record(mTXTDTI, "mTXTDTI");
    t.Array(mIT_TXTDT_SRP, "mIT_TXTDT_SRP", {.indexBase = 1, .memberId = kItemTextPointers},
            CountIn(mTXTDTI.mIT_TXTDT_SRP_Ns));
    // The text has no stored count; it is worked out from the unit's end address and the number of
    // item pointers. Both must already hold their values when the count is asked for, so this
    // array has to stay behind them.
    t.Array(mIT_TXT, "mIT_TXT", {.indexBase = 1, .memberId = kItemText}, CountBy([this] {
                return CountTextDataBytes(mTXTDT_LUI.mTXTDT_LU_EA.GetValue(), mTXTDTI.mIT_TXTDT_SRP_Ns.GetValue());
            }));
}

void SD_VMGI_Base::TXTDT_MG::DeclareFields(FieldTable& t)
{
    t.Record(mTXTDT_MGI, "mTXTDT_MGI");
    t.Array(mTXTDT_LU_SRP, "mTXTDT_LU_SRP", {.indexBase = 1, .memberId = kTextUnitPointers},
            CountIn(mTXTDT_MGI.mTXTDT_LU_Ns));
    if (!placing)
        t.Array(mTXTDT_LU, "mTXTDT_LU", {.indexBase = 1, .memberId = kTextUnits}, CountIn(mTXTDT_MGI.mTXTDT_LU_Ns));
}

void SD_VMGI_Base::TXTDT_MG::Unpack(ConstBitPtr& cursor)
{
    UnpackTable(*this, cursor, mTXTDT_LU, mTXTDT_LU_SRP, &TXTDT_LU_SRP::mTXTDT_LU_SA, [](auto& element, ConstBitPtr& c) { element.Unpack(c); });
}

std::uint64_t SD_VMGI_Base::TXTDT_MG::AddBitSize(std::uint64_t& counter)
{
    return TableAddBitSize(*this, counter, mTXTDT_LU, mTXTDT_LU_SRP, &TXTDT_LU_SRP::mTXTDT_LU_SA);
}

bool SD_VMGI_Base::TXTDT_MG::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
    return TableFindMemberOffset(*this, counter, member, mTXTDT_LU, mTXTDT_LU_SRP, &TXTDT_LU_SRP::mTXTDT_LU_SA);
}

// Example with two units and a 36-byte head: if both addresses are 0, the first unit goes to 36
// and, being 300 bytes long, puts the second at 336. Had the second held 400, it would stay there
// and bytes 336 to 399 would be written as zeros.
void SD_VMGI_Base::TXTDT_MG::Pack(BitPtr& cursor)
{
    TablePack(*this, cursor, mTXTDT_LU, mTXTDT_LU_SRP, &TXTDT_LU_SRP::mTXTDT_LU_SA);
}

// Takes in the rest of the stream, up to a limit, then steps back to the table's end. If 5000
// bytes remain and the table uses 1200, the stream moves back 3800 and `position` grows by 9600
// bits. `position` must be a multiple of 8 on entry, or this throws.
void SD_VMGI_Base::TXTDT_MG::Read(rt_stream& stream, std::uint64_t& position)
{
    ReadByUnpacking(*this, stream, position);
}

} // namespace DvdBitPacker
