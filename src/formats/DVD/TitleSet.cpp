/*
 * Declares the bit layouts of the title set information file's tables and of two menu tables, and
 * reads, measures and writes the program chain table by address. Most records just list their
 * fields in stored order and leave the work to the bit packer. The chain table is different: its
 * header gives the count, its search pointers give each chain's start in bytes from the table's
 * first byte, and the chains may stand there in another order or with gaps. Size, member offsets,
 * packing and reading therefore go through the same start calculation, which needs the search
 * pointers filled first. Reading a whole title set starts with the management table, whose sector
 * addresses locate the others.
 */
#include "formats/DVD/TitleSet.h"

#include "BitPacker/StreamIo.h"
#include "core/TovinException.h"
#include "streams/rt_stream.h"

#include <algorithm>

// Expects a FieldTable named t in scope; the member's own spelling becomes its field name.
#define DVD_FIELD(member, bits) t.Field(member, #member, bits)
#define DVD_RESERVED(member, bits) t.Reserved(member, #member, bits)

namespace DvdBitPacker {

using namespace bitpacker;

namespace {

constexpr std::uint64_t kSectorBytes = 2048;

// Identifiers handed to the field table with the text and array members below; plain number fields
// and records are declared without one.
enum MemberId : std::uint64_t {
    kTitleSetIdentifier = 12,
    kSearchPointers = 16,
    kProgramChains = 17,
    kTitleCellPieces = 27,
    kMenuCellPieces = 31,
    kMenuVobus = 32,
};

// Takes an absolute position in bytes, while the Read methods count their progress in bits. A
// nonzero status is raised here, so that no caller goes on to read from the wrong place.
void SeekRead(rt_stream& stream, std::uint64_t position)
{
    if (stream.SetReadPosition(position) != 0)
        io::ThrowStreamStatus(stream);
}

} // namespace

// The order and widths are the stored layout, so the reserved runs have to stay: they hold later
// fields at their offsets. For example, the 12-character identifier, one 32-bit field and 96
// reserved bits put mVTSI_EA at byte 28.
void SD_VTSI::VTSI_MAT::DeclareFields(FieldTable& t)
{
    t.Text(mVTS_ID, "mVTS_ID",
           {.indexBase = 1, .maximum = 12, .fixed = true, .memberId = kTitleSetIdentifier});
    DVD_FIELD(mVTS_EA, 32);
    DVD_RESERVED(m_padding33, 96);
    DVD_FIELD(mVTSI_EA, 32);
    t.Record(mVERN, "mVERN");
    t.Record(mVTS_CAT, "mVTS_CAT");
    DVD_RESERVED(m_padding34, 720);
    DVD_FIELD(mVTSI_MAT_EA, 32);
    DVD_RESERVED(m_padding35, 480);
    DVD_FIELD(mVTSM_VOBS_SA, 32);
    DVD_FIELD(mVTSTT_VOBS_SA, 32);
    DVD_FIELD(mVTS_PTT_SRPT_SA, 32);
    DVD_FIELD(mVTS_PGCIT_SA, 32);
    DVD_FIELD(mVTSM_PGCI_UT_SA, 32);
    DVD_FIELD(mVTS_TMAPT_SA, 32);
    DVD_FIELD(mVTSM_C_ADT_SA, 32);
    DVD_FIELD(mVTSM_VOBU_ADMAP_SA, 32);
    DVD_FIELD(mVTS_C_ADT_SA, 32);
    DVD_FIELD(mVTS_VOBU_ADMAP_SA, 32);
    DVD_RESERVED(m_padding36, 192);
    t.Record(mVTSM_V_ATR, "mVTSM_V_ATR");
    t.Record(mVTSM_AST_Ns, "mVTSM_AST_Ns");
    t.Record(mVTSM_AST_ATR, "mVTSM_AST_ATR");
    DVD_RESERVED(m_padding37, 448);
    DVD_RESERVED(m_padding38, 128);
    t.Record(mVTSM_SPST_Ns, "mVTSM_SPST_Ns");
    t.Record(mVTSM_SPST_ATR, "mVTSM_SPST_ATR");
    DVD_RESERVED(m_padding39, 1312);
    t.Record(mVTS_V_ATR, "mVTS_V_ATR");
    t.Record(mVTS_AST_Ns, "mVTS_AST_Ns");
    t.Record(mVTS_AST_ATRT, "mVTS_AST_ATRT");
    DVD_RESERVED(m_padding40, 128);
    t.Record(mVTS_SPST_Ns, "mVTS_SPST_Ns");
    t.Record(mVTS_SPST_ATRT, "mVTS_SPST_ATRT");
    DVD_RESERVED(m_padding41, 16);
    t.Record(mVTS_MU_AST_ATRT, "mVTS_MU_AST_ATRT");
    DVD_RESERVED(m_padding42, 320);
    DVD_RESERVED(m_padding43, 8192);
}

void SD_VTSI::VTS_PGCIT::VTS_PGCITI::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mVTS_PGCI_SRP_Ns, 16);
    DVD_RESERVED(m_padding48, 16);
    DVD_FIELD(mVTS_PGCIT_EA, 32);
}

void SD_VTSI::VTS_PGCIT::VTS_PGCITI::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    // The second argument is the condition that must hold. The 16-bit field could carry up to
    // 65535, but more than 99 chains is reported.
    ReportValidationFailure(stream, mVTS_PGCI_SRP_Ns.GetValue() <= 99, "mVTS_PGCI_SRP_Ns");
}

void SD_VTSI::VTS_PGCIT::VTS_PGCI_SRP::VTS_PGC_CAT::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mEntry_type, 1);
    DVD_FIELD(mVTS_TTN, 7);
    DVD_FIELD(mBlock_mode, 2);
    DVD_FIELD(mBlock_type, 2);
    DVD_RESERVED(m_padding49, 4);
    DVD_FIELD(mPTL_ID_FLD, 16);
}

void SD_VTSI::VTS_PGCIT::VTS_PGCI_SRP::VTS_PGC_CAT::SetDefaults()
{
    BitPacker::SetDefaults();
    // A zeroed title number would fail Validate, which wants 1 to 99.
    mVTS_TTN.SetValue(1);
}

void SD_VTSI::VTS_PGCIT::VTS_PGCI_SRP::VTS_PGC_CAT::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    const unsigned int title = mVTS_TTN.GetValue();
    // Seven bits hold 0 to 127, so 0 and 100 to 127 are the values reported. The two-bit block
    // type below is reported for 2 and 3.
    ReportValidationFailure(stream, title >= 1 && title <= 99, "mVTS_TTN");
    ReportValidationFailure(stream, mBlock_type.GetValue() <= 1, "mBlock_type");
}

void SD_VTSI::VTS_PGCIT::VTS_PGCI_SRP::DeclareFields(FieldTable& t)
{
    t.Record(mVTS_PGC_CAT, "mVTS_PGC_CAT");
    DVD_FIELD(mVTS_PGCI_SA, 32);
}

// One count in the header governs both arrays, so search pointer n always belongs to chain n. The
// declared order does not place the chains: the overrides below take their positions from the
// search pointers.
void SD_VTSI::VTS_PGCIT::DeclareFields(FieldTable& t)
{
    t.Record(mVTS_PGCITI, "mVTS_PGCITI");
    t.Array(mVTS_PGCI_SRP, "mVTS_PGCI_SRP", {.indexBase = 1, .memberId = kSearchPointers},
            CountIn(mVTS_PGCITI.mVTS_PGCI_SRP_Ns));
    t.Array(mVTS_PGCI, "mVTS_PGCI", {.indexBase = 1, .memberId = kProgramChains},
            CountIn(mVTS_PGCITI.mVTS_PGCI_SRP_Ns));
}

// Header and search pointers are 8 bytes each, so three chains give 8 + 3 x 8 = 32 bytes, or 256
// bits. No chain may start before this point.
std::uint64_t SD_VTSI::VTS_PGCIT::HeadBits()
{
    return mVTS_PGCITI.BitSize() + mVTS_PGCI_SRP.BitSize();
}

// Number counts from 1, and the result is in bits from the table's first byte. A chain with no
// search pointer, or one whose address falls inside the header or pointers, is refused.
std::uint64_t SD_VTSI::VTS_PGCIT::ChainStartBits(std::uint64_t number)
{
    if (number > mVTS_PGCI_SRP.size())
        BITPACKER_OUT_OF_BOUNDS("program chain without a search pointer");
    // Widened before the multiplication, since a large 32-bit byte address times 8 would wrap
    // around.
    const std::uint64_t start = std::uint64_t{mVTS_PGCI_SRP[number].mVTS_PGCI_SA.GetValue()} * 8;
    if (start < HeadBits())
        BITPACKER_OUT_OF_BOUNDS("program chain starts inside the search pointers");
    return start;
}

// Takes the furthest end instead of the last chain's end, because chains may be stored out of
// order. With two chains the head is 24 bytes; if chain 1 is 100 bytes at 400 and chain 2 is 200
// bytes at 24, the table is 500 bytes long. Without chains it is just the head. The stored end
// address plays no part.
std::uint64_t SD_VTSI::VTS_PGCIT::TableBits()
{
    std::uint64_t end = HeadBits();
    for (std::uint64_t number = 1; number <= mVTS_PGCI.size(); ++number)
        end = std::max(end, ChainStartBits(number) + mVTS_PGCI[number].BitSize());
    return end;
}

namespace {

// The table's bytes: up to its end address when it has one, which the chains must lie within.
ConstBitPtr TableWindow(const ConstBitPtr& cursor, std::uint32_t endAddress)
{
    // The window is built from a byte pointer, which would drop a bit offset.
    if (cursor.GetBitOffset() != 0)
        throw TovinException::TovinExceptionInternalError(QS_SOURCE_FILE, __LINE__)
            .SetDetail("a program chain table starts on a byte boundary");
    const std::uint64_t left = cursor.BitsLeft() / 8;
    if (endAddress == 0)
        return cursor;
    // The end address names the last byte, so the length is one more: 573 means 574 bytes. The
    // 64-bit sum keeps the largest address from wrapping to 0.
    const std::uint64_t bytes = std::uint64_t{endAddress} + 1;
    if (bytes > left)
        BITPACKER_OUT_OF_BOUNDS("program chain table ends past the bytes there");
    // The window stays writable when the cursor is, and the const_cast is made only in that case.
    if (cursor.IsWritable())
        return ConstBitPtr(
            std::span<std::uint8_t>(const_cast<std::uint8_t*>(cursor.GetBytePointer()), bytes));
    return ConstBitPtr(std::span<const std::uint8_t>(cursor.GetBytePointer(), bytes));
}

} // namespace

// Unpacks the header twice: first on a throwaway cursor to learn the end address, then inside the
// window which that address sets, so that pointers and chains are bounded by it. The caller's
// cursor moves only at the end, to behind the furthest chain; this can be short of the end
// address.
void SD_VTSI::VTS_PGCIT::Unpack(ConstBitPtr& cursor)
{
    const ConstBitPtr whole = cursor;
    {
        ConstBitPtr header = whole;
        mVTS_PGCITI.Unpack(header);
    }
    const ConstBitPtr entry = TableWindow(whole, mVTS_PGCITI.mVTS_PGCIT_EA.GetValue());
    ConstBitPtr at = entry;
    mVTS_PGCITI.Unpack(at);
    const std::uint64_t count = mVTS_PGCITI.mVTS_PGCI_SRP_Ns.GetValue();
    // The count comes from the data, so the resize is also told how many bits the window still
    // has.
    mVTS_PGCI_SRP.ResizeFromData(count, at.BitsLeftFromByte());
    mVTS_PGCI_SRP.SetElementParents(this);
    mVTS_PGCI_SRP.Unpack(at);
    // Starts at the end of the search pointers, so a table without chains still moves the cursor
    // past its head.
    std::uint64_t end = static_cast<std::uint64_t>(at.BitDistance(entry));
    // Every chain holds at least its general information in the bytes there.
    mVTS_PGCI.ResizeFromData(count, entry.BitsLeft());
    mVTS_PGCI.SetElementParents(this);
    for (std::uint64_t number = 1; number <= count; ++number) {
        const std::uint64_t start = ChainStartBits(number);
        // Checked before stepping, as the address comes from the data and may point past the
        // window.
        entry.Require(start);
        ConstBitPtr chain = entry + start;
        mVTS_PGCI[number].Unpack(chain);
        end = std::max(end, static_cast<std::uint64_t>(chain.BitDistance(entry)));
    }
    // Bound to the buffer like any unpacked table.
    mVTS_PGCI.SetSizeLimits(1, 0, true);
    cursor = whole + end;
}

// Adds the table's extent, not the sum of its members: gaps between chains count, and chains that
// share bytes are not counted twice.
std::uint64_t SD_VTSI::VTS_PGCIT::AddBitSize(std::uint64_t& counter)
{
    const std::uint64_t bits = TableBits();
    counter += bits;
    return bits;
}

// On entry counter holds the table's own offset. If the member is found it becomes the member's
// offset; otherwise it becomes the table's end, so that a caller can go on searching behind it.
bool SD_VTSI::VTS_PGCIT::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
    if (member == this)
        return true;
    const std::uint64_t start = counter;
    std::uint64_t at = start;
    // Relies on that same convention: a failed search of the header leaves at behind it, which is
    // where the search pointers begin.
    if (mVTS_PGCITI.FindMemberOffset(at, member) || mVTS_PGCI_SRP.FindMemberOffset(at, member)) {
        counter = at;
        return true;
    }
    if (member == &mVTS_PGCI) {
        // The array as a whole is placed at chain 1, wherever that lies, or at the end of the head
        // when there are no chains.
        counter = start + (mVTS_PGCI.size() != 0 ? ChainStartBits(1) : HeadBits());
        return true;
    }
    for (std::uint64_t number = 1; number <= mVTS_PGCI.size(); ++number) {
        // Set afresh for each chain, since the end of one says nothing about the start of the
        // next.
        at = start + ChainStartBits(number);
        if (mVTS_PGCI[number].FindMemberOffset(at, member)) {
            counter = at;
            return true;
        }
    }
    counter = start + TableBits();
    return false;
}

// Writes each chain at the address its search pointer holds and does not update any address. After
// chains are added or change size, call PlaceChainsContiguously first. Bytes in gaps between
// chains are left as they are in the buffer.
void SD_VTSI::VTS_PGCIT::Pack(BitPtr& cursor)
{
    const BitPtr entry = cursor;
    // Also checks every chain's start, so a bad address or a short buffer is refused before
    // anything is written.
    const std::uint64_t bits = TableBits();
    entry.Require(bits);
    BitPtr at = entry;
    mVTS_PGCITI.Pack(at);
    mVTS_PGCI_SRP.Pack(at);
    for (std::uint64_t number = 1; number <= mVTS_PGCI.size(); ++number) {
        BitPtr chain = entry + ChainStartBits(number);
        mVTS_PGCI[number].Pack(chain);
    }
    cursor = entry + bits;
}

void SD_VTSI::VTS_PGCIT::Read(rt_stream& stream, std::uint64_t& position)
{
    if (position % 8 != 0)
        throw TovinException::TovinExceptionInternalError(QS_SOURCE_FILE, __LINE__)
            .SetDetail("a program chain table starts on a byte boundary");
    // Chain addresses are relative to this byte, so it has to be noted before the header is read;
    // the same goes for the number of bytes available.
    const std::uint64_t first = stream.GetReadPosition();
    const std::uint64_t available = io::BytesRemaining(stream); // 0: the stream cannot tell
    std::uint64_t bits = 0;
    mVTS_PGCITI.Read(stream, bits);
    const std::uint64_t count = mVTS_PGCITI.mVTS_PGCI_SRP_Ns.GetValue();
    if (available != 0) {
        // The table's bytes (to its end address, else to the end of the stream) in one read,
        // unpacked within them and copied, so this record does not stay bound to them.
        const std::uint32_t endAddress = mVTS_PGCITI.mVTS_PGCIT_EA.GetValue();
        const std::uint64_t bytes = endAddress != 0 ? std::uint64_t{endAddress} + 1 : available;
        if (bytes > available)
            BITPACKER_OUT_OF_BOUNDS("program chain table ends past the end of the stream");
        std::vector<std::uint8_t> table(static_cast<std::size_t>(bytes));
        SeekRead(stream, first);
        io::ReadExactly(stream, table.data(), table.size());
        VTS_PGCIT unpacked;
        ConstBitPtr cursor(std::span<const std::uint8_t>(table.data(), table.size()));
        unpacked.Unpack(cursor);
        *this = unpacked;
    } else {
        mVTS_PGCI_SRP.ReadCounted(stream, bits, count, this);
        // Chains are read one at a time, so a damaged count ends at the end of the stream.
        std::vector<SD_PGCI> chains;
        for (std::uint64_t number = 1; number <= count; ++number) {
            // Works once the search pointers are in, as the start comes from them and not from the
            // chain array.
            SeekRead(stream, first + ChainStartBits(number) / 8);
            chains.emplace_back();
            std::uint64_t chainBits = 0;
            chains.back().Read(stream, chainBits);
        }
        mVTS_PGCI.resize(count);
        // The vector counts from 0 and the chain array from 1.
        for (std::uint64_t number = 1; number <= count; ++number)
            mVTS_PGCI[number] = chains[number - 1];
    }
    mVTS_PGCI.SetElementParents(this);
    const std::uint64_t size = TableBits();
    // The chain read last need not be the one that ends last, so the stream is moved explicitly
    // behind the table's furthest byte.
    SeekRead(stream, first + size / 8);
    position += size;
}

// Rewrites the start addresses in chain order, then the end address, which must come last because
// TableBits uses the new starts. With two chains of 300 and 250 bytes the head is 24 bytes, the
// starts become 24 and 324, and the end address 573.
void SD_VTSI::VTS_PGCIT::PlaceChainsContiguously()
{
    std::uint64_t next = HeadBits() / 8;
    for (std::uint64_t number = 1; number <= mVTS_PGCI.size() && number <= mVTS_PGCI_SRP.size(); ++number) {
        mVTS_PGCI_SRP[number].mVTS_PGCI_SA.SetValue(static_cast<unsigned int>(next));
        next += mVTS_PGCI[number].BitSize() / 8;
    }
    mVTS_PGCITI.mVTS_PGCIT_EA.SetValue(static_cast<unsigned int>(TableBits() / 8 - 1));
}

void SD_VTSI::VTS_C_ADT::VTS_C_ADTI::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mVTS_VOB_Ns, 16);
    DVD_RESERVED(m_padding65, 16);
    DVD_FIELD(mVTS_C_ADT_EA, 32);
}

void SD_VTSI::VTS_C_ADT::VTS_CPI::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mVTS_VOB_IDN, 16);
    DVD_FIELD(mVTS_C_IDN, 8);
    DVD_RESERVED(m_padding66, 8);
    DVD_FIELD(mVTS_CP_SA, 32);
    DVD_FIELD(mVTS_CP_EA, 32);
}

// The number of 12-byte cell pieces is worked out from the end address, not taken from
// mVTS_VOB_Ns.
void SD_VTSI::VTS_C_ADT::DeclareFields(FieldTable& t)
{
    t.Record(mVTS_C_ADTI, "mVTS_C_ADTI");
    t.Array(mVTS_CPI, "mVTS_CPI", {.indexBase = 1, .memberId = kTitleCellPieces},
            CountBy([this] { return CountCellAddressEntries(mVTS_C_ADTI.mVTS_C_ADT_EA.GetValue()); }));
}

namespace {

// A table of the title set information file at a sector; one that would start past the end of
// the file is refused rather than read from wherever the stream stands.
template <class Table>
void ReadTableAtSector(rt_stream& stream, std::uint64_t fileBytes, std::uint32_t sector, Table& table)
{
    // Sector 3, for example, is byte 6144.
    const std::uint64_t position = std::uint64_t{sector} * kSectorBytes;
    // A file size of 0 means the stream cannot tell, and the check is then skipped.
    if (fileBytes != 0 && position >= fileBytes)
        BITPACKER_OUT_OF_BOUNDS("title set table starts past the end of the file");
    SeekRead(stream, position);
    std::uint64_t bits = 0;
    table.Read(stream, bits);
}

} // namespace

void SD_VTSI::Read(rt_stream& stream)
{
    SeekRead(stream, 0);
    // Measured at position 0, so what remains is the whole file; after the next read it would be
    // too small.
    const std::uint64_t fileBytes = io::BytesRemaining(stream);
    std::uint64_t bits = 0;
    // Has to come before the tables, whose sectors it supplies.
    mVTSI_MAT.Read(stream, bits);
    ReadTableAtSector(stream, fileBytes, mVTSI_MAT.mVTS_PGCIT_SA.GetValue(), mVTS_PGCIT);
    ReadTableAtSector(stream, fileBytes, mVTSI_MAT.mVTS_C_ADT_SA.GetValue(), mVTS_C_ADT);
}

void SD_VMGM_Tables::VMGM_C_ADT::VMGM_C_ADTI::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mVMGM_VOB_Ns, 16);
    DVD_RESERVED(m_padding75, 16);
    DVD_FIELD(mVMGM_C_ADT_EA, 32);
}

void SD_VMGM_Tables::VMGM_C_ADT::VMGM_CPI::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mVMGM_VOB_IDN, 16);
    DVD_FIELD(mVMGM_C_IDN, 8);
    DVD_RESERVED(m_padding76, 8);
    DVD_FIELD(mVMGM_CP_SA, 32);
    DVD_FIELD(mVMGM_CP_EA, 32);
}

// Sized like the title set's cell table, from its end address and not from mVMGM_VOB_Ns.
void SD_VMGM_Tables::VMGM_C_ADT::DeclareFields(FieldTable& t)
{
    t.Record(mVMGM_C_ADTI, "mVMGM_C_ADTI");
    t.Array(mVMGM_CPI, "mVMGM_CPI", {.indexBase = 1, .memberId = kMenuCellPieces},
            CountBy([this] { return CountCellAddressEntries(mVMGM_C_ADTI.mVMGM_C_ADT_EA.GetValue()); }));
}

void SD_VMGM_Tables::VMGM_VOBU_ADMAP::VMGM_VOBU_ADMAPI::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mVMGM_VOBU_ADMAP_EA, 32);
}

void SD_VMGM_Tables::VMGM_VOBU_ADMAP::VMGM_VOBU_AD::DeclareFields(FieldTable& t)
{
    DVD_FIELD(mVMGM_VOBU_SA, 32);
}

// The header is just an end address, so the number of 4-byte entries can come from nowhere else.
void SD_VMGM_Tables::VMGM_VOBU_ADMAP::DeclareFields(FieldTable& t)
{
    t.Record(mVMGM_VOBU_ADMAPI, "mVMGM_VOBU_ADMAPI");
    t.Array(mVMGM_VOBU_AD, "mVMGM_VOBU_AD", {.indexBase = 1, .memberId = kMenuVobus}, CountBy([this] {
                return CountVobuAddressEntries(mVMGM_VOBU_ADMAPI.mVMGM_VOBU_ADMAP_EA.GetValue());
            }));
}

} // namespace DvdBitPacker
