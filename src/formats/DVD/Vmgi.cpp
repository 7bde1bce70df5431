/*
 * Declares the bit layout of the video manager information file and moves it between bytes and
 * objects. Fields are listed in file order through DeclareFields, while the management table's
 * first-play chain and the seven tables after it are placed by the start addresses held in the
 * management table. LayOut is the one place that decides where those tables go; sizing, member
 * lookup, packing, defaults and validation all rely on it. Unpack instead follows the addresses as
 * they stand in the data, then calls LayOut to refresh the padding widths. Start fields have to be
 * settled before the management table is packed, because they are part of its bytes.
 */
#include "formats/DVD/Vmgi.h"

#include "formats/DVD/VmgiPlacement.h"

// Both macros expect the enclosing function's FieldTable to be called t, and pass the member's own
// spelling as its field name.
#define DVD_FIELD(member, bits) t.Field(member, #member, bits)
#define DVD_RESERVED(member, bits) t.Reserved(member, #member, bits)

namespace DvdBitPacker {

using namespace bitpacker;
using namespace vmgi_placement;

// ---- management table ----

void SD_VMGI_Base::VTS_Ns::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding33, 9);
    DVD_FIELD(mNumber_Video_Title_Sets, 7);
}

void SD_VMGI_Base::VTS_Ns::Validate(rt_stream& stream)
{
    // The framework's checks run first, then the range check: seven bits can hold up to 127, so
    // 100 to 127 and 0 have to be reported here.
    BitPacker::Validate(stream);
    const unsigned int count = mNumber_Video_Title_Sets.GetValue();
    ReportValidationFailure(stream, count >= 1 && count <= 99, "mNumber_Video_Title_Sets");
}

void SD_VMGI_Base::VMGI_MAT::VMG_CAT::DeclareFields(FieldTable& t)
{
    // 8 reserved bits, 8 flags and 16 reserved bits make 32 bits; the flags run from mRMA8 down to
    // mRMA1.
    DVD_RESERVED(m_padding35, 8);
    DVD_FIELD(mRMA8, 1);
    DVD_FIELD(mRMA7, 1);
    DVD_FIELD(mRMA6, 1);
    DVD_FIELD(mRMA5, 1);
    DVD_FIELD(mRMA4, 1);
    DVD_FIELD(mRMA3, 1);
    DVD_FIELD(mRMA2, 1);
    DVD_FIELD(mRMA1, 1);
    DVD_RESERVED(m_padding36, 16);
}

void SD_VMGI_Base::VMGI_MAT::VLMS_ID::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mNumber_of_Volumes, 16);
    DVD_FIELD(mVolume_number, 16);
    DVD_RESERVED(m_padding37, 6);
    DVD_FIELD(mDisc_side_identifier, 2);
    DVD_RESERVED(m_padding38, 24);
}

void SD_VMGI_Base::VMGI_MAT::VLMS_ID::SetDefaults()
{
    BitPacker::SetDefaults();
    // Set after the base defaults, which would otherwise overwrite it; 1 is the lowest side that
    // Validate accepts.
    mDisc_side_identifier.SetValue(1);
}

void SD_VMGI_Base::VMGI_MAT::VLMS_ID::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // The 2-bit field can also hold 0 and 3, and both are reported.
    const unsigned int side = mDisc_side_identifier.GetValue();
    ReportValidationFailure(stream, side == 1 || side == 2, "mDisc_side_identifier");
}

void SD_VMGI_Base::VMGI_MAT::ADP_ID::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding39, 14);
    DVD_FIELD(mAdapted_disc_type, 2);
}

void SD_VMGI_Base::VMGI_MAT::ADP_ID::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    ReportValidationFailure(stream, mAdapted_disc_type.GetValue() <= 1, "mAdapted_disc_type");
}

void SD_VMGI_Base::VMGI_MAT::DeclareFields(FieldTable& t)
{
    // The order and widths of these entries are the file layout, so a changed width, reserved runs
    // included, shifts whatever follows it.
    t.Text(mVMG_ID, "mVMG_ID", {.indexBase = 1, .maximum = 12, .fixed = true, .memberId = kManagerIdentifier});
    DVD_FIELD(mVMG_EA, 32);
    DVD_RESERVED(m_padding34, 96);
    DVD_FIELD(mVMGI_EA, 32);
    t.Record(mVERN, "mVERN");
    t.Record(mVMG_CAT, "mVMG_CAT");
    t.Record(mVLMS_ID, "mVLMS_ID");
    t.Record(mADP_ID, "mADP_ID");
    DVD_RESERVED(m_padding40, 112);
    t.Record(mVTS_Ns, "mVTS_Ns");
    t.Array(mPVR_ID, "mPVR_ID",
            {.indexBase = 1, .maximum = 32, .fixed = true, .elementWidth = 8, .memberId = kProviderIdentifier});
    DVD_FIELD(mPOS_CD, 64);
    DVD_RESERVED(m_padding41, 192);
    DVD_FIELD(mVMGI_MAT_EA, 32);
    DVD_FIELD(mFP_PGCI_SA, 32);
    DVD_RESERVED(m_padding42, 448);
    DVD_FIELD(mVMGM_VOBS_SA, 32);
    DVD_FIELD(mTT_SRPT_SA, 32);
    DVD_FIELD(mVMGM_PGCI_UT_SA, 32);
    DVD_FIELD(mPTL_MAIT_SA, 32);
    DVD_FIELD(mVTS_ATRT_SA, 32);
    DVD_FIELD(mTXTDT_MG_SA, 32);
    DVD_FIELD(mVMGM_C_ADT_SA, 32);
    DVD_FIELD(mVMGM_VOBU_ADMAP_SA, 32);
    DVD_RESERVED(m_padding43, 256);
    t.Record(mVMGM_V_ATR, "mVMGM_V_ATR");
    t.Record(mVMGM_AST_Ns, "mVMGM_AST_Ns");
    t.Record(mVMGM_AST_ATR, "mVMGM_AST_ATR");
    DVD_RESERVED(m_padding44, 448);
    DVD_RESERVED(m_padding45, 128);
    t.Record(mVMGM_SPST_Ns, "mVMGM_SPST_Ns");
    t.Record(mVMGM_SPST_ATR, "mVMGM_SPST_ATR");
    // These 5408 bits (676 bytes) bring the head to 1024 bytes, the earliest place where the
    // first-play chain may start.
    DVD_RESERVED(m_padding46, 5408);
    // The chain's position comes from mFP_PGCI_SA, not from the end of the head, so it drops out
    // of the walk while a Placing object lives and the methods below handle it themselves.
    if (!placing)
        t.Record(mFP_PGCI, "mFP_PGCI");
}

// Returns bits from the table's start, while mFP_PGCI_SA holds bytes. A held 0 gives 0 (no chain),
// 2000 gives 16000, and 512 gives 8192, with the field rewritten to 1024 only when updating.
// Sizing and lookup pass false so that they leave the field alone.
std::uint64_t SD_VMGI_Base::VMGI_MAT::ChainStartBits(bool update)
{
    // Widened before multiplying: a start of 0x20000000 times 8 would wrap to 0 in 32 bits and
    // look like an absent chain.
    const std::uint64_t start = std::uint64_t{mFP_PGCI_SA.GetValue()} * 8;
    if (start == 0 || start >= kManagementTableBits)
        return start;
    if (update)
        mFP_PGCI_SA.SetValue(static_cast<unsigned int>(kManagementTableBits / 8));
    return kManagementTableBits;
}

void SD_VMGI_Base::VMGI_MAT::Unpack(ConstBitPtr& cursor)
{
    // Addresses count whole bytes from the entry point, so the table has to begin on a byte
    // boundary.
    RequireByteBoundary(cursor);
    const ConstBitPtr entry = cursor;
    ConstBitPtr at = entry;
    {
        // The inner scope ends the placing state as soon as the head is read; beyond it, walks of
        // the record include the chain again.
        Placing head(*this);
        BitPacker::Unpack(at);
    }
    std::uint64_t end = static_cast<std::uint64_t>(at.BitDistance(entry));
    const std::uint64_t start = std::uint64_t{mFP_PGCI_SA.GetValue()} * 8;
    // The chain may start at or after the head's end, with a gap allowed. Unlike packing, which
    // moves a low start up to 1024, reading rejects it, since the bytes there belong to the head.
    if (start != 0) {
        if (start < end)
            BITPACKER_OUT_OF_BOUNDS("the first-play program chain starts inside the management table");
        if (start >= entry.BitsLeft())
            BITPACKER_OUT_OF_BOUNDS("the first-play program chain starts past the bytes there");
        ReadBudget budget;
        ConstBitPtr chain = entry + start;
        mFP_PGCI.Unpack(chain);
        end = static_cast<std::uint64_t>(chain.BitDistance(entry));
    }
    // Leaves the cursor behind the chain when there is one, else behind the head; a gap between
    // the two counts as part of the table.
    cursor = entry + end;
}

std::uint64_t SD_VMGI_Base::VMGI_MAT::AddBitSize(std::uint64_t& counter)
{
    std::uint64_t bits = HeadBits();
    const std::uint64_t start = ChainStartBits(false);
    // With a chain, the size runs from the table's start to the chain's end, so a gap is included:
    // a chain at byte 2000 that is 300 bytes long gives 2300 bytes, not 1324.
    if (start != 0)
        bits = start + mFP_PGCI.BitSize();
    counter += bits;
    return bits;
}

bool SD_VMGI_Base::VMGI_MAT::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
    // The record itself lies where the counter already stands, so the counter stays unchanged.
    if (member == this)
        return true;
    const std::uint64_t start = counter;
    std::uint64_t at = start;
    {
        Placing head(*this);
        if (BitPacker::FindMemberOffset(at, member)) {
            counter = at;
            return true;
        }
    }
    const std::uint64_t chain = ChainStartBits(false);
    if (chain != 0) {
        // Restarts from the record's start because the failed search may have moved the position.
        // On success the counter is the member's offset; on failure it is moved past the whole
        // record, ready for the next search.
        at = start + chain;
        if (mFP_PGCI.FindMemberOffset(at, member)) {
            counter = at;
            return true;
        }
    }
    counter = start + BitSize();
    return false;
}

void SD_VMGI_Base::VMGI_MAT::Pack(BitPtr& cursor)
{
    RequireByteBoundary(cursor);
    const BitPtr entry = cursor;
    // Has to come before the head is packed, since it may change mFP_PGCI_SA, which is one of the
    // head's fields.
    const std::uint64_t chain = ChainStartBits(true);
    const std::uint64_t bits = BitSize();
    // Clears the whole extent first, so that a gap between head and chain is written as zeros.
    ZeroFill(entry, bits);
    BitPtr at = entry;
    {
        Placing head(*this);
        BitPacker::Pack(at);
    }
    if (chain != 0) {
        BitPtr chainCursor = entry + chain;
        mFP_PGCI.Pack(chainCursor);
    }
    cursor = entry + bits;
}

void SD_VMGI_Base::VMGI_MAT::Read(rt_stream& stream, std::uint64_t& position)
{
    // The chain is found by address, so the stream is read by way of Unpack, not field by field.
    ReadByUnpacking(*this, stream, position);
}

void SD_VMGI_Base::VMGI_MAT::Validate(rt_stream& stream)
{
    mVERN.Validate(stream);
    mVMG_CAT.Validate(stream);
    mVLMS_ID.Validate(stream);
    mADP_ID.Validate(stream);
    mVTS_Ns.Validate(stream);
    mVMGM_V_ATR.Validate(stream);
    mVMGM_AST_Ns.Validate(stream);
    mVMGM_AST_ATR.Validate(stream);
    mVMGM_SPST_Ns.Validate(stream);
    mVMGM_SPST_ATR.Validate(stream);
    // A start of 0 means there is no chain, so the contents of mFP_PGCI are not checked then.
    if (mFP_PGCI_SA.GetValue() != 0)
        mFP_PGCI.Validate(stream);
}

// ---- title search pointers ----

void SD_VMGI_Base::TT_SRPT::TT_SRPTI::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mTT_SRP_Ns, 16);
    DVD_RESERVED(m_padding48, 16);
    DVD_FIELD(mTT_SRPT_EA, 32);
}

void SD_VMGI_Base::TT_SRPT::TT_SRP::TT_PB_TY::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding49, 1);
    DVD_FIELD(mTT_TY, 1);
    DVD_FIELD(mTT_PB_TY1, 1);
    DVD_FIELD(mTT_PB_TY2, 1);
    DVD_FIELD(mTT_PB_TY3, 1);
    DVD_FIELD(mTT_PB_TY4, 1);
    DVD_FIELD(mUOP1, 1);
    DVD_FIELD(mUOP0, 1);
}

void SD_VMGI_Base::TT_SRPT::TT_SRP::DeclareFields(FieldTable& t)
{
    t.Record(mTT_PB_TY, "mTT_PB_TY");
    DVD_FIELD(mAGL_Ns, 8);
    DVD_FIELD(mPTT_Ns, 16);
    DVD_FIELD(mTT_PTL_ID_FLD, 16);
    DVD_FIELD(mVTSN, 8);
    DVD_FIELD(mVTS_TTN, 8);
    DVD_FIELD(mVTS_SA, 32);
}

void SD_VMGI_Base::TT_SRPT::TT_SRP::SetDefaults()
{
    BitPacker::SetDefaults();
    // Both fields must be at least 1 to pass Validate, so zeros would not do as defaults.
    mAGL_Ns.SetValue(1);
    mVTSN.SetValue(1);
}

void SD_VMGI_Base::TT_SRPT::TT_SRP::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // The 8-bit angle and title set fields and the 16-bit mPTT_Ns can hold far more than is
    // accepted, so the upper limits need checks of their own.
    const unsigned int angles = mAGL_Ns.GetValue();
    ReportValidationFailure(stream, angles >= 1 && angles <= 9, "mAGL_Ns");
    ReportValidationFailure(stream, mPTT_Ns.GetValue() <= 999, "mPTT_Ns");
    const unsigned int titleSet = mVTSN.GetValue();
    ReportValidationFailure(stream, titleSet >= 1 && titleSet <= 99, "mVTSN");
}

void SD_VMGI_Base::TT_SRPT::DeclareFields(FieldTable& t)
{
    t.Record(mTT_SRPTI, "mTT_SRPTI");
    // The element count comes from the header record, which therefore has to be declared first. At
    // 8 bytes for the header and 12 per pointer, three titles take 44 bytes.
    t.Array(mTT_SRP, "mTT_SRP", {.indexBase = 1, .memberId = kTitleSearchPointers}, CountIn(mTT_SRPTI.mTT_SRP_Ns));
}

// ---- the whole file ----

SD_VMGI_Base::SD_VMGI_Base()
{
    DeclareRecord();
}

void SD_VMGI_Base::DeclareFields(FieldTable& t)
{
    // An align member follows the management table and each table after it; LayOut sets their
    // widths, so walking these fields matches the placed file. The table order has to agree with
    // VMGI_TABLES.
    t.Record(mVMGI_MAT, "mVMGI_MAT");
    t.Align(m_padding47, "m_padding47", kSectorBits);
    t.Record(mTT_SRPT, "mTT_SRPT");
    t.Align(m_padding50, "m_padding50", kSectorBits);
    t.Record(mVMGM_PGCI_UT, "mVMGM_PGCI_UT");
    t.Align(m_padding57, "m_padding57", kSectorBits);
    t.Record(mPTL_MAIT, "mPTL_MAIT");
    t.Align(m_padding60, "m_padding60", kSectorBits);
    t.Record(mVTS_ATRT, "mVTS_ATRT");
    t.Align(m_padding68, "m_padding68", kSectorBits);
    t.Record(mTXTDT_MG, "mTXTDT_MG");
    t.Align(m_padding74, "m_padding74", kSectorBits);
    t.Record(mVMGM_C_ADT, "mVMGM_C_ADT");
    t.Align(m_padding77, "m_padding77", kSectorBits);
    t.Record(mVMGM_VOBU_ADMAP, "mVMGM_VOBU_ADMAP");
    t.Align(m_padding78, "m_padding78", kSectorBits);
}

namespace {

// One row per table placed by sector. The pointers lead into the SD_VMGI_Base object being worked
// on, so a row is valid only as long as that object.
struct TableSlot
{
    BitPacker* table;
    SD_VMGI_Base::Value* start;
    // The padding that follows the table, not the one before it.
    align* padding;
    // True for tables that are present even when their start is 0; for the others, 0 means absent.
    bool always;
};

} // namespace

// Expands inside member functions, so LayOut and Unpack share one list and one order. A table
// added here also needs its field and its padding in DeclareFields. m_padding47 has no row because
// it follows the management table.
#define VMGI_TABLES                                                                                      \
    const TableSlot tables[] = {                                                                         \
        {&mTT_SRPT, &mVMGI_MAT.mTT_SRPT_SA, &m_padding50, true},                                         \
        {&mVMGM_PGCI_UT, &mVMGI_MAT.mVMGM_PGCI_UT_SA, &m_padding57, false},                              \
        {&mPTL_MAIT, &mVMGI_MAT.mPTL_MAIT_SA, &m_padding60, false},                                      \
        {&mVTS_ATRT, &mVMGI_MAT.mVTS_ATRT_SA, &m_padding68, true},                                       \
        {&mTXTDT_MG, &mVMGI_MAT.mTXTDT_MG_SA, &m_padding74, false},                                      \
        {&mVMGM_C_ADT, &mVMGI_MAT.mVMGM_C_ADT_SA, &m_padding77, false},                                  \
        {&mVMGM_VOBU_ADMAP, &mVMGI_MAT.mVMGM_VOBU_ADMAP_SA, &m_padding78, false},                        \
    }

// Walks the tables in order, carrying the end of the last one placed. With 2048-byte sectors and
// an end at byte 5000, a held sector 4 (byte 8192) is kept, while a held 1 (byte 2048) or 0
// becomes sector 3 (byte 6144). The update flag governs only the start fields; padding widths are
// set either way.
std::vector<SD_VMGI_Base::PlacedTable> SD_VMGI_Base::LayOut(bool update, std::uint64_t& totalBits)
{
    VMGI_TABLES;
    std::uint64_t end = mVMGI_MAT.BitSize();
    m_padding47.SetWidthForPosition(end);
    std::vector<PlacedTable> placed;
    for (const TableSlot& slot : tables) {
        const std::uint64_t sector = slot.start->GetValue();
        // An absent optional table takes no room and leaves the running end as it was.
        if (!slot.always && sector == 0) {
            slot.padding->SetWidthForPosition(0);
            continue;
        }
        const std::uint64_t held = sector * kSectorBits;
        std::uint64_t start = RoundUpToSector(end);
        if (sector != 0 && held >= end)
            start = held;
        else if (update && held != start)
            slot.start->SetValue(static_cast<unsigned int>(start / kSectorBits));
        placed.push_back({slot.table, slot.start, slot.padding, start});
        end = start + slot.table->BitSize();
        slot.padding->SetWidthForPosition(end);
    }
    // The file ends on a sector boundary, so the rest of the last sector belongs to its size.
    totalBits = RoundUpToSector(end);
    return placed;
}

void SD_VMGI_Base::PlaceTables()
{
    std::uint64_t total = 0;
    LayOut(true, total);
}

void SD_VMGI_Base::Unpack(ConstBitPtr& cursor)
{
    RequireByteBoundary(cursor);
    ReadBudget budget;
    // Sector addresses are relative to this point, not to the start of whatever buffer the cursor
    // runs over.
    const ConstBitPtr entry = cursor;
    ConstBitPtr at = entry;
    mVMGI_MAT.Unpack(at);
    const std::uint64_t managementEnd = static_cast<std::uint64_t>(at.BitDistance(entry));
    std::uint64_t end = managementEnd;
    std::uint64_t previousEnd = managementEnd;
    VMGI_TABLES;
    for (const TableSlot& slot : tables) {
        const std::uint64_t sector = slot.start->GetValue();
        if (!slot.always && sector == 0)
            continue;
        // Only the two tables marked always get here with sector 0. They are taken from the sector
        // after the table last read, even if an earlier one reached further.
        const std::uint64_t start = sector != 0 ? sector * kSectorBits : RoundUpToSector(previousEnd);
        // Tables may come in another order or share sectors with one another, but none may start
        // inside the management table.
        if (start < managementEnd)
            BITPACKER_OUT_OF_BOUNDS("a video manager table starts inside the management table");
        if (start >= entry.BitsLeft())
            BITPACKER_OUT_OF_BOUNDS("a video manager table starts past the end of the file");
        ConstBitPtr table = entry + start;
        slot.table->Unpack(table);
        previousEnd = static_cast<std::uint64_t>(table.BitDistance(entry));
        // Tables can lie out of order, so the furthest end is kept apart from the previous one;
        // the file's size depends on the furthest.
        end = std::max(end, previousEnd);
    }
    const std::uint64_t total = RoundUpToSector(end);
    // The last sector has to be there in full, not just up to the end of the last table.
    entry.Require(total);
    std::uint64_t packedTotal = 0;
    // Called only to set the padding widths for the tables just read; the start sectors stay as
    // read and the total is dropped.
    LayOut(false, packedTotal);
    cursor = entry + total;
}

std::uint64_t SD_VMGI_Base::AddBitSize(std::uint64_t& counter)
{
    std::uint64_t total = 0;
    LayOut(false, total);
    counter += total;
    return total;
}

bool SD_VMGI_Base::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
    if (member == this)
        return true;
    const std::uint64_t start = counter;
    std::uint64_t total = 0;
    // Members are looked for where Pack would put them, and only in tables that are present.
    const std::vector<PlacedTable> placed = LayOut(false, total);
    std::uint64_t at = start;
    if (mVMGI_MAT.FindMemberOffset(at, member)) {
        counter = at;
        return true;
    }
    for (const PlacedTable& table : placed) {
        at = start + table.startBits;
        if (table.table->FindMemberOffset(at, member)) {
            counter = at;
            return true;
        }
    }
    // Not found: the counter moves past the whole file, last sector included.
    counter = start + total;
    return false;
}

void SD_VMGI_Base::Pack(BitPtr& cursor)
{
    RequireByteBoundary(cursor);
    const BitPtr entry = cursor;
    std::uint64_t total = 0;
    // Has to run before the management table is packed, so that the start sectors written there
    // match where the tables go.
    const std::vector<PlacedTable> placed = LayOut(true, total);
    // Gaps between tables and the tail of the last sector are not written by the loop below, so
    // they get their zeros here.
    ZeroFill(entry, total);
    BitPtr at = entry;
    mVMGI_MAT.Pack(at);
    for (const PlacedTable& table : placed) {
        // Goes to the table's placed start; continuing from where the previous table ended would
        // lose the sector alignment.
        at = entry + table.startBits;
        table.table->Pack(at);
    }
    cursor = entry + total;
}

void SD_VMGI_Base::Read(rt_stream& stream, std::uint64_t& position)
{
    ReadByUnpacking(*this, stream, position);
}

void SD_VMGI_Base::SetDefaults()
{
    BitPacker::SetDefaults();
    // Comes after the defaults because placement depends on table sizes and start fields. With
    // starts of 0, a 1024-byte management table and no titles, the title search pointers get
    // sector 1 and end at byte 2056, so the title set attributes get sector 2.
    PlaceTables();
}

void SD_VMGI_Base::Validate(rt_stream& stream)
{
    // Validation can therefore change start sectors in the object. An absent optional table keeps
    // its 0, so the tests below still skip it.
    PlaceTables();
    mVMGI_MAT.Validate(stream);
    mTT_SRPT.Validate(stream);
    const VMGI_MAT& m = mVMGI_MAT;
    if (m.mVMGM_PGCI_UT_SA.GetValue() != 0)
        mVMGM_PGCI_UT.Validate(stream);
    if (m.mPTL_MAIT_SA.GetValue() != 0)
        mPTL_MAIT.Validate(stream);
    mVTS_ATRT.Validate(stream);
    if (m.mTXTDT_MG_SA.GetValue() != 0)
        mTXTDT_MG.Validate(stream);
    if (m.mVMGM_C_ADT_SA.GetValue() != 0)
        mVMGM_C_ADT.Validate(stream);
    if (m.mVMGM_VOBU_ADMAP_SA.GetValue() != 0)
        mVMGM_VOBU_ADMAP.Validate(stream);
}

void SD_VMGI::Read(rt_stream& stream, std::uint64_t& position)
{
    // The parental masks are filled along with the other tables, by the base class's Unpack.
    SD_VMGI_Base::Read(stream, position);
}

void SD_VMGI::ReadPTL_MAIT(rt_stream& stream, std::uint64_t& position)
{
    // Reads this one table from where the stream stands, without using mPTL_MAIT_SA to find it.
    mPTL_MAIT.Read(stream, position);
}

// The whole file is unpacked although the count sits in the management table, so a failure in a
// later table also ends the call. Validate is not run: the result is whatever the 7-bit field
// holds, 0 to 127.
unsigned int GetVideoTitleSetCount(rt_stream& videoManagerInformation)
{
    SD_VMGI information;
    std::uint64_t position = 0;
    information.Read(videoManagerInformation, position);
    return information.mVMGI_MAT.mVTS_Ns.mNumber_Video_Title_Sets.GetValue();
}

} // namespace DvdBitPacker
