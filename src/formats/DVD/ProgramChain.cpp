/*
 * Lays out a DVD program chain and unpacks, reads, sizes, searches, packs and validates it.
 * General information comes first and holds the start addresses of four optional tables: commands,
 * program map, cell playback and cell positions. These operations reach the tables through
 * PresentTables, which trusts those addresses, so the general information must be filled before a
 * table is touched. The last three tables also take their lengths from its counts, found through
 * their parent. After content changes, PlaceTablesContiguously sets the addresses anew, and should
 * run before the chain is sized or packed.
 */
#include "formats/DVD/ProgramChain.h"

#include "BitPacker/StreamIo.h"
#include "core/TovinException.h"
#include "streams/rt_stream.h"

#include <algorithm>

#define DVD_FIELD(member, bits) t.Field(member, #member, bits)
#define DVD_RESERVED(member, bits) t.Reserved(member, #member, bits)

namespace DvdBitPacker {

using namespace bitpacker;

namespace {

// The sum of what PGC_GI declares: 32 bits each for counts, time and user operations, 128 for
// audio, 1024 for sub-pictures, 64 for navigation, 512 for the palette and 64 for the four starts,
// 1888 in all. A change to PGC_GI must be matched here.
constexpr std::uint64_t kGeneralInformationBits = 236 * 8;

// Each array of the chain has its own id, the key by which SetCount is told which array is meant.
enum MemberId : std::uint64_t {
    kAudioControl = 0,
    kSubpictureControl = 1,
    kPalette = 2,
    kPreCommands = 3,
    kPostCommands = 4,
    kCellCommands = 5,
    kEntryCells = 6,
    kCellPlayback = 7,
    kCellPositions = 8,
};

} // namespace

void SD_PGCI::C_PBTM::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mhour, 8);
    DVD_FIELD(mminute, 8);
    DVD_FIELD(msecond, 8);
    DVD_FIELD(mtc_flag, 2);
    DVD_FIELD(mframe, 6);
}

void SD_PGCI::C_PBTM::SetDefaults()
{
    BitPacker::SetDefaults();
    // Set after the base defaults so that it stays. 3 marks 30 frames a second, and passes the
    // check below, which refuses just 2.
    mtc_flag.SetValue(3);
}

void SD_PGCI::C_PBTM::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    ReportValidationFailure(stream, mhour.GetValue() <= 99, "mhour");
    ReportValidationFailure(stream, mminute.GetValue() < 60, "mminute");
    ReportValidationFailure(stream, msecond.GetValue() < 60, "msecond");
    ReportValidationFailure(stream, mtc_flag.GetValue() != 2, "mtc_flag");
    // The bound is 30 whatever mtc_flag says.
    ReportValidationFailure(stream, mframe.GetValue() < 30, "mframe");
}

// 17 + 7 + 8 = 32 bits. The two counts size the program map and both cell tables, so a change to
// either changes how those tables are laid out.
void SD_PGCI::PGC_GI::PGC_CNT::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding0, 17);
    DVD_FIELD(mnumber_of_programs, 7);
    DVD_FIELD(mnumber_of_cells, 8);
}

void SD_PGCI::PGC_GI::PGC_CNT::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // Seven bits reach 127, hence the check; the cell count may use its whole byte, up to 255.
    ReportValidationFailure(stream, mnumber_of_programs.GetValue() <= 99, "mnumber_of_programs");
}

// Seven reserved bits and 25 flags make 32. The flags run from 24 down to 0, so each one has as
// many bits after it as its number says.
void SD_PGCI::PGC_GI::PGC_UOP_CTL::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding1, 7);
    DVD_FIELD(mUOP24, 1);
    DVD_FIELD(mUOP23, 1);
    DVD_FIELD(mUOP22, 1);
    DVD_FIELD(mUOP21, 1);
    DVD_FIELD(mUOP20, 1);
    DVD_FIELD(mUOP19, 1);
    DVD_FIELD(mUOP18, 1);
    DVD_FIELD(mUOP17, 1);
    DVD_FIELD(mUOP16, 1);
    DVD_FIELD(mUOP15, 1);
    DVD_FIELD(mUOP14, 1);
    DVD_FIELD(mUOP13, 1);
    DVD_FIELD(mUOP12, 1);
    DVD_FIELD(mUOP11, 1);
    DVD_FIELD(mUOP10, 1);
    DVD_FIELD(mUOP9, 1);
    DVD_FIELD(mUOP8, 1);
    DVD_FIELD(mUOP7, 1);
    DVD_FIELD(mUOP6, 1);
    DVD_FIELD(mUOP5, 1);
    DVD_FIELD(mUOP4, 1);
    DVD_FIELD(mUOP3, 1);
    DVD_FIELD(mUOP2, 1);
    DVD_FIELD(mUOP1, 1);
    DVD_FIELD(mUOP0, 1);
}

void SD_PGCI::PGC_GI::PGC_AST_CTLT::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mavailability_flag, 1);
    DVD_RESERVED(m_padding2, 4);
    DVD_FIELD(mdecoding_audio_stream_number, 3);
    DVD_RESERVED(m_padding3, 8);
}

// Four bytes, each ending in a 5-bit stream number, one for each display form. The availability
// flag takes the top bit of the first byte.
void SD_PGCI::PGC_GI::PGC_SPST_CTLT::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mavailability_flag, 1);
    DVD_RESERVED(m_padding4, 2);
    DVD_FIELD(mdecoding_SP_stream_number_43, 5);
    DVD_RESERVED(m_padding5, 3);
    DVD_FIELD(mdecoding_SP_stream_number_wide, 5);
    DVD_RESERVED(m_padding6, 3);
    DVD_FIELD(mdecoding_SP_stream_number_letterbox, 5);
    DVD_RESERVED(m_padding7, 3);
    DVD_FIELD(mdecoding_SP_stream_number_panscan, 5);
}

// Next and previous are 15-bit numbers behind a reserved bit, while go-up uses all 16; the record
// takes 8 bytes.
void SD_PGCI::PGC_GI::PGC_NV_CTL::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding8, 1);
    DVD_FIELD(mnext_PGCN, 15);
    DVD_RESERVED(m_padding9, 1);
    DVD_FIELD(mprevious_PGCN, 15);
    DVD_FIELD(mgoup_PGCN, 16);
    DVD_FIELD(mPG_playback_mode, 8);
    DVD_FIELD(mstill_time_value, 8);
}

void SD_PGCI::PGC_GI::PGC_SP_PLT::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding10, 8);
    DVD_FIELD(mluminance_signal, 8);
    DVD_FIELD(mcolor_diff_cr, 8);
    DVD_FIELD(mcolor_diff_cb, 8);
}

void SD_PGCI::PGC_GI::DeclareFields(FieldTable& t)
{
    t.Record(mPGC_CNT, "mPGC_CNT");
    t.Record(mPGC_PB_TM, "mPGC_PB_TM");
    t.Record(mPGC_UOP_CTL, "mPGC_UOP_CTL");
    t.Array(mPGC_AST_CTLT, "mPGC_AST_CTLT", {.maximum = 8, .fixed = true, .memberId = kAudioControl});
    t.Array(mPGC_SPST_CTLT, "mPGC_SPST_CTLT", {.maximum = 32, .fixed = true, .memberId = kSubpictureControl});
    t.Record(mPGC_NV_CTL, "mPGC_NV_CTL");
    // The palette is numbered from 1, as are the commands and the program and cell tables.
    t.Array(mPGC_SP_PLT, "mPGC_SP_PLT", {.indexBase = 1, .maximum = 16, .fixed = true, .memberId = kPalette});
    // The four starts are byte offsets from the first byte of the chain, and 0 means that the
    // table is absent.
    DVD_FIELD(mPGC_CMDT_SA, 16);
    DVD_FIELD(mPGC_PGMAP_SA, 16);
    DVD_FIELD(mC_PBIT_SA, 16);
    DVD_FIELD(mC_POSIT_SA, 16);
}

void SD_PGCI::PGC_CMDT::PGC_CMDTI::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mPRE_CMD_N, 16);
    DVD_FIELD(mPOST_CMD_N, 16);
    DVD_FIELD(mC_CMD_N, 16);
    // The offset of the table's last byte, counted from the table's own start; ComputeEndAddress
    // gives the value.
    DVD_FIELD(mPGC_CMDT_EA, 16);
}

void SD_PGCI::PGC_CMDT::Command::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mcmd, 64);
}

void SD_PGCI::PGC_CMDT::DeclareFields(FieldTable& t)
{
    // The header has to come before the arrays, since they take their lengths from the three
    // counts in it.
    t.Record(mPGC_CMDTI, "mPGC_CMDTI");
    t.Array(mPRE_CMD, "mPRE_CMD", {.indexBase = 1, .memberId = kPreCommands}, CountIn(mPGC_CMDTI.mPRE_CMD_N));
    t.Array(mPOST_CMD, "mPOST_CMD", {.indexBase = 1, .memberId = kPostCommands},
            CountIn(mPGC_CMDTI.mPOST_CMD_N));
    t.Array(mC_CMD, "mC_CMD", {.indexBase = 1, .memberId = kCellCommands}, CountIn(mPGC_CMDTI.mC_CMD_N));
}

// The header takes 8 bytes and each command 8, and the address is that of the last byte, hence 7.
// Two pre, one post and three cell commands give 7 + 8 * 6 = 55 for a table of 56 bytes; with no
// commands it is 7.
std::uint32_t SD_PGCI::PGC_CMDT::ComputeEndAddress()
{
    return static_cast<std::uint32_t>(7 + 8 * (mPRE_CMD.size() + mPOST_CMD.size() + mC_CMD.size()));
}

namespace {

// Always throws. The return type is there so that it can stand in for a function that yields a
// count.
std::uint64_t RefuseOutsideChain()
{
    throw TovinException::TovinExceptionInternalError(QS_SOURCE_FILE, __LINE__)
        .SetDetail("a program map or cell table outside a program chain has no count");
}

} // namespace

// Null when the table has no parent or the parent is not a chain. The parent is looked up on each
// call, so no pointer to the counts is kept.
SD_PGCI::PGC_GI::PGC_CNT* SD_PGCI::ChainTable::Counts()
{
    auto* chain = dynamic_cast<SD_PGCI*>(GetParent());
    return chain != nullptr ? &chain->mPGC_GI.mPGC_CNT : nullptr;
}

void SD_PGCI::ChainTable::SetCount(std::uint64_t memberId, std::uint64_t count)
{
    // Tested before the base is called, because the count would otherwise have no chain to live
    // in.
    if (Counts() == nullptr)
        RefuseOutsideChain();
    BitPacker::SetCount(memberId, count);
}

// Ties a table's length to a count held in the chain's general information rather than in the
// table. The member pointer picks programs or cells.
template <class T>
void SD_PGCI::ChainTable::DeclareCountedArray(FieldTable& t, array<T>& table, const char* name,
                                              std::uint64_t memberId, Value PGC_GI::PGC_CNT::*count)
{
    const ArrayShape shape{.indexBase = 1, .memberId = memberId};
    if (PGC_GI::PGC_CNT* counts = Counts())
        t.Array(table, name, shape, CountIn(counts->*count));
    else {
        // The throw sits inside the lambda, so a table without a chain can still be declared and
        // fails when its count is asked for.
        const auto refuse = []() -> std::uint64_t { return RefuseOutsideChain(); };
        t.Array(table, name, shape, CountBy(refuse));
    }
}

void SD_PGCI::EN_CN::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mentry_cell_number, 8);
}

void SD_PGCI::PGC_PGMAP::DeclareFields(FieldTable& t)
{
    DeclareCountedArray(t, mEN_CN, "mEN_CN", kEntryCells, &PGC_GI::PGC_CNT::mnumber_of_programs);
    // Entries are one byte each, so an odd number needs a pad byte: from a 16-bit boundary, 5
    // programs take 40 bits and are filled up to 48.
    t.Align(m_padding11, "m_padding11", 16);
}

// Eight bits of block and seamless flags, eight of playback mode, restriction and type, then a
// byte each for still time and command number: 32 bits.
void SD_PGCI::C_PBI::C_CAT::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mcell_block_mode, 2);
    DVD_FIELD(mcell_block_type, 2);
    DVD_FIELD(mseamless_play_flag, 1);
    DVD_FIELD(minterleaved_allocation_flag, 1);
    DVD_FIELD(mSTC_discontinuity_flag, 1);
    DVD_FIELD(mseamless_angle_change_flag, 1);
    DVD_RESERVED(m_padding12, 1);
    DVD_FIELD(mcell_playback_mode, 1);
    DVD_FIELD(maccess_restriction_flag, 1);
    DVD_FIELD(mcell_type, 5);
    DVD_FIELD(mcell_still_time, 8);
    DVD_FIELD(mcell_command_number, 8);
}

// Category and time take 4 bytes each and the four addresses 16, so a cell takes 24 bytes.
void SD_PGCI::C_PBI::DeclareFields(FieldTable& t)
{
    t.Record(mC_CAT, "mC_CAT");
    t.Record(mC_PBTM, "mC_PBTM");
    DVD_FIELD(mC_FVOBU_SA, 32);
    DVD_FIELD(mC_FILVU_EA, 32);
    DVD_FIELD(mC_LVOBU_SA, 32);
    DVD_FIELD(mC_LVOBU_EA, 32);
}

void SD_PGCI::C_PBIT::DeclareFields(FieldTable& t)
{
    DeclareCountedArray(t, mC_PBI, "mC_PBI", kCellPlayback, &PGC_GI::PGC_CNT::mnumber_of_cells);
}

void SD_PGCI::C_POSI::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mC_VOB_IDN, 16);
    DVD_RESERVED(m_padding13, 8);
    DVD_FIELD(mC_IDN, 8);
}

void SD_PGCI::C_POSIT::DeclareFields(FieldTable& t)
{
    // Uses the same cell count as the playback table, so the two tables keep one entry each per
    // cell and are resized together.
    DeclareCountedArray(t, mC_POSI, "mC_POSI", kCellPositions, &PGC_GI::PGC_CNT::mnumber_of_cells);
}

// Names the parts but does not place them: the overrides below put each table where its start
// address says, and leave out the absent ones.
void SD_PGCI::DeclareFields(FieldTable& t)
{
    t.Record(mPGC_GI, "mPGC_GI");
    t.Record(mPGC_CMDT, "mPGC_CMDT");
    t.Record(mPGC_PGMAP, "mPGC_PGMAP");
    t.Record(mC_PBIT, "mC_PBIT");
    t.Record(mC_POSIT, "mC_POSIT");
}

// Lists the tables in the order of their start fields, which need not be the order of their
// addresses. Callers therefore can't take the last one for the end of the chain.
std::vector<SD_PGCI::PlacedTable> SD_PGCI::PresentTables()
{
    const std::pair<Value*, BitPacker*> tables[] = {
        {&mPGC_GI.mPGC_CMDT_SA, &mPGC_CMDT},
        {&mPGC_GI.mPGC_PGMAP_SA, &mPGC_PGMAP},
        {&mPGC_GI.mC_PBIT_SA, &mC_PBIT},
        {&mPGC_GI.mC_POSIT_SA, &mC_POSIT},
    };
    std::vector<PlacedTable> present;
    for (const auto& [start, table] : tables) {
        const std::uint64_t startBits = std::uint64_t{start->GetValue()} * 8;
        // A table without a start is skipped even if it holds entries, so it is neither sized nor
        // packed.
        if (startBits == 0)
            continue;
        // Start 236 is the lowest allowed (1888 bits); 235 gives 1880 and is refused.
        if (startBits < kGeneralInformationBits)
            BITPACKER_OUT_OF_BOUNDS("program chain table starts inside the chain's general information");
        present.push_back({table, startBits});
    }
    return present;
}

// The farthest end of any part, so gaps between tables count towards the size. A chain without
// tables is 236 bytes long.
std::uint64_t SD_PGCI::ChainBits()
{
    std::uint64_t end = mPGC_GI.BitSize();
    for (const PlacedTable& placed : PresentTables())
        end = std::max(end, placed.startBits + placed.table->BitSize());
    return end;
}

void SD_PGCI::Unpack(ConstBitPtr& cursor)
{
    const ConstBitPtr entry = cursor;
    ConstBitPtr at = entry;
    // Must come before the loop, which needs the starts and counts that this call fills in.
    mPGC_GI.Unpack(at);
    std::uint64_t end = static_cast<std::uint64_t>(at.BitDistance(entry));
    for (const PlacedTable& placed : PresentTables()) {
        // Checked before the cursor is moved, so that a start beyond the data is refused and not
        // followed.
        entry.Require(placed.startBits);
        ConstBitPtr tableCursor = entry + placed.startBits;
        placed.table->Unpack(tableCursor);
        end = std::max(end, static_cast<std::uint64_t>(tableCursor.BitDistance(entry)));
    }
    // Leaves the caller behind the farthest table, whichever was unpacked last.
    cursor = entry + end;
}

std::uint64_t SD_PGCI::AddBitSize(std::uint64_t& counter)
{
    const std::uint64_t bits = ChainBits();
    counter += bits;
    return bits;
}

// On a hit the counter holds the member's offset; on a miss it has moved past the whole chain, so
// the caller can go on with the next member.
bool SD_PGCI::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
    if (member == this)
        return true;
    const std::uint64_t start = counter;
    // A scratch counter, because a search that fails moves the counter it is given; each table
    // starts again from the chain's own start.
    std::uint64_t at = start;
    if (mPGC_GI.FindMemberOffset(at, member)) {
        counter = at;
        return true;
    }
    for (const PlacedTable& placed : PresentTables()) {
        at = start + placed.startBits;
        if (placed.table->FindMemberOffset(at, member)) {
            counter = at;
            return true;
        }
    }
    counter = start + ChainBits();
    return false;
}

void SD_PGCI::Pack(BitPtr& cursor)
{
    const BitPtr entry = cursor;
    const std::uint64_t bits = ChainBits();
    // The whole size is required up front, so a buffer that is too short is refused before
    // anything is written.
    entry.Require(bits);
    BitPtr at = entry;
    mPGC_GI.Pack(at);
    for (const PlacedTable& placed : PresentTables()) {
        // Tables go to their stated starts. Bits in a gap between them are not written here and
        // keep what the buffer held.
        BitPtr tableCursor = entry + placed.startBits;
        placed.table->Pack(tableCursor);
    }
    cursor = entry + bits;
}

namespace {

void SeekRead(rt_stream& stream, std::uint64_t position)
{
    if (stream.SetReadPosition(position) != 0)
        io::ThrowStreamStatus(stream);
}

} // namespace

void SD_PGCI::Read(rt_stream& stream, std::uint64_t& position)
{
    // The tables are reached by byte seeks, so a chain that began within a byte could not be
    // addressed.
    if (position % 8 != 0)
        throw TovinException::TovinExceptionInternalError(QS_SOURCE_FILE, __LINE__)
            .SetDetail("a program chain starts on a byte boundary");
    // The starts are measured from where the stream stands now; position merely counts bits for
    // the caller.
    const std::uint64_t first = stream.GetReadPosition();
    std::uint64_t bits = 0;
    mPGC_GI.Read(stream, bits);
    for (const PlacedTable& placed : PresentTables()) {
        SeekRead(stream, first + placed.startBits / 8);
        std::uint64_t tableBits = 0;
        placed.table->Read(stream, tableBits);
    }
    const std::uint64_t size = ChainBits();
    // The tables may have been read in any order, so the stream is set to the end of the chain to
    // match the count added below.
    SeekRead(stream, first + size / 8);
    position += size;
}

// Absent tables are not checked, whatever they hold.
void SD_PGCI::Validate(rt_stream& stream)
{
    mPGC_GI.Validate(stream);
    for (const PlacedTable& placed : PresentTables())
        placed.table->Validate(stream);
}

// Packs the tables one behind the other after the general information, in the order commands, map,
// playback, positions, and rewrites each start.
void SD_PGCI::PlaceTablesContiguously()
{
    PGC_GI& gi = mPGC_GI;
    // A table is kept if it has a start or any entries, so an empty table that was present stays
    // present. These four tests must come before the starts are cleared.
    const bool commands = gi.mPGC_CMDT_SA.GetValue() != 0 || mPGC_CMDT.mPRE_CMD.size() != 0 ||
                          mPGC_CMDT.mPOST_CMD.size() != 0 || mPGC_CMDT.mC_CMD.size() != 0;
    const bool programs = gi.mPGC_PGMAP_SA.GetValue() != 0 || mPGC_PGMAP.mEN_CN.size() != 0;
    const bool playback = gi.mC_PBIT_SA.GetValue() != 0 || mC_PBIT.mC_PBI.size() != 0;
    const bool positions = gi.mC_POSIT_SA.GetValue() != 0 || mC_POSIT.mC_POSI.size() != 0;
    std::uint64_t next = kGeneralInformationBits / 8;
    const auto place = [&next](Value& start, bool present, BitPacker& table) {
        if (!present) {
            start.SetValue(0);
            return;
        }
        start.SetValue(static_cast<unsigned int>(next));
        // With 6 commands, 5 programs and 3 cells the starts become 236, 292 (after 56 bytes), 298
        // (after 6 with the pad) and 370 (after 72); the positions take 12 more and the chain ends
        // at 382.
        next += table.BitSize() / 8;
    };
    if (commands)
        mPGC_CMDT.mPGC_CMDTI.mPGC_CMDT_EA.SetValue(mPGC_CMDT.ComputeEndAddress());
    // Clear first so sizing the tables sees no stale starts.
    gi.mPGC_CMDT_SA.SetValue(0);
    gi.mPGC_PGMAP_SA.SetValue(0);
    gi.mC_PBIT_SA.SetValue(0);
    gi.mC_POSIT_SA.SetValue(0);
    // The calls share the running offset, so their order is the order of the tables in the packed
    // chain.
    place(gi.mPGC_CMDT_SA, commands, mPGC_CMDT);
    place(gi.mPGC_PGMAP_SA, programs, mPGC_PGMAP);
    place(gi.mC_PBIT_SA, playback, mC_PBIT);
    place(gi.mC_POSIT_SA, positions, mC_POSIT);
}

} // namespace DvdBitPacker
