#include "formats/DVD/Vmgi.h"

#include "BitPacker/StreamIo.h"
#include "core/TovinException.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#define DVD_FIELD(member, bits) t.Field(member, #member, bits)
#define DVD_RESERVED(member, bits) t.Reserved(member, #member, bits)

namespace DvdBitPacker {

using namespace bitpacker;

namespace {

constexpr std::uint64_t kSectorBits = 2048 * 8;
constexpr std::uint64_t kManagementTableBits = 1024 * 8;
// What one read of a stream takes in: far more than any information file holds.
constexpr std::uint64_t kMaxReadBytes = 16ull << 20;
// The bytes the placed elements of one read may take, each shared element counted at every use.
constexpr std::uint64_t kElementBudgetBits = 8ull * (2ull << 20);

enum MemberId : std::uint64_t {
    kManagerIdentifier = 12,
    kProviderIdentifier = 13,
    kTitleSearchPointers = 14,
    kMenuUnitPointers = 15,
    kMenuChainPointers = 16,
    kMenuChains = 17,
    kMenuUnits = 18,
    kCountryPointers = 19,
    kTitleSetMasks = 20,
    kLevels = 21,
    kCountries = 22,
    kAttributePointers = 23,
    kAttributeRecords = 24,
    kTextIdentifier = 25,
    kTextUnitPointers = 26,
    kTitleTextPointers = 27,
    kItemTextPointers = 28,
    kItemText = 29,
    kTextUnits = 30,
};

std::uint64_t RoundUpToSector(std::uint64_t bits)
{
    return (bits + kSectorBits - 1) / kSectorBits * kSectorBits;
}

void RequireByteBoundary(const ConstBitPtr& cursor)
{
    if (cursor.GetBitOffset() != 0)
        throw TovinException::TovinExceptionInternalError(QS_SOURCE_FILE, __LINE__)
            .SetDetail("a video manager table starts on a byte boundary");
}

// The element bytes of the outermost read in progress on this thread.
class ReadBudget
{
public:
    ReadBudget()
    {
        if (depth++ == 0)
            used = 0;
    }
    ~ReadBudget() { --depth; }
    ReadBudget(const ReadBudget&) = delete;
    ReadBudget& operator=(const ReadBudget&) = delete;

    static void Charge(std::uint64_t bits)
    {
        used += bits;
        if (used > kElementBudgetBits)
            BITPACKER_OUT_OF_BOUNDS("the elements of the information file take more bytes than any real file");
    }

private:
    static thread_local std::uint64_t used;
    static thread_local int depth;
};

thread_local std::uint64_t ReadBudget::used = 0;
thread_local int ReadBudget::depth = 0;

void ZeroFill(const BitPtr& entry, std::uint64_t bits)
{
    entry.Require(bits);
    if (bits != 0)
        std::memset(entry.GetWritePointer(), 0, static_cast<std::size_t>(bits / 8));
}

bool SameBytes(BitField& a, BitField& b)
{
    const std::uint64_t size = a.BitSize();
    if (size != b.BitSize())
        return false;
    std::vector<std::uint8_t> left(static_cast<std::size_t>((size + 7) / 8));
    std::vector<std::uint8_t> right(left.size());
    BitPtr l(left);
    BitPtr r(right);
    a.Pack(l);
    b.Pack(r);
    return left == right;
}

// Elements 1..count at the byte addresses `addressOf` gives, from the table's first byte
// (`entry`); an address inside the table's head (`headBits`) or past the bytes there is refused
// before anything is sized. Pointers naming one address give equal elements.
template <class T, class AddressOf, class UnpackOne>
void UnpackPlaced(const ConstBitPtr& entry, std::uint64_t headBits, array<T>& elements, std::uint64_t count,
                  AddressOf addressOf, UnpackOne unpackOne, std::uint64_t& end, AggregateBitField* parent)
{
    const std::uint64_t available = entry.BitsLeft();
    std::vector<std::uint64_t> starts;
    starts.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t number = 1; number <= count; ++number) {
        const std::uint64_t start = std::uint64_t{addressOf(number)} * 8;
        if (start < headBits)
            BITPACKER_OUT_OF_BOUNDS("an element starts inside its table's header or search pointers");
        if (start >= available)
            BITPACKER_OUT_OF_BOUNDS("an element starts past the bytes there");
        starts.push_back(start);
    }
    std::vector<std::unique_ptr<T>> distinct;
    std::vector<std::uint64_t> sizes;
    std::vector<std::size_t> source;
    std::map<std::uint64_t, std::size_t> firstAt;
    for (const std::uint64_t start : starts) {
        const auto found = firstAt.find(start);
        if (found != firstAt.end()) {
            ReadBudget::Charge(sizes[found->second]);
            source.push_back(found->second);
            continue;
        }
        distinct.push_back(std::make_unique<T>());
        ConstBitPtr at = entry + start;
        unpackOne(*distinct.back(), at);
        const std::uint64_t stop = static_cast<std::uint64_t>(at.BitDistance(entry));
        sizes.push_back(stop - start);
        ReadBudget::Charge(stop - start);
        end = std::max(end, stop);
        firstAt.emplace(start, distinct.size() - 1);
        source.push_back(distinct.size() - 1);
    }
    elements.resize(count);
    for (std::uint64_t number = 1; number <= count; ++number)
        elements[number] = *distinct[source[static_cast<std::size_t>(number - 1)]];
    elements.SetElementParents(parent);
    // Bound to the buffer like any unpacked table.
    elements.SetSizeLimits(1, 0, true);
}

struct Slot
{
    std::uint64_t number;
    std::uint64_t start;
};

// Where Pack puts elements 1..n behind the table's head: at the held address when it lies at or
// after the end of what precedes it, else right behind that (with `update`, the address is set to
// it). An element equal to an earlier one written at its held address is not written again.
template <class T, class AddressField>
std::vector<Slot> PlaceElements(std::uint64_t headBits, array<T>& elements, std::uint64_t pointers,
                                AddressField addressField, bool update, std::uint64_t& end)
{
    end = headBits;
    std::vector<Slot> written;
    std::map<std::uint64_t, std::uint64_t> writtenAt;
    for (std::uint64_t number = 1; number <= elements.size(); ++number) {
        auto* field = number <= pointers ? &addressField(number) : nullptr;
        const std::uint64_t held = field != nullptr ? std::uint64_t{field->GetValue()} * 8 : 0;
        if (held != 0) {
            const auto found = writtenAt.find(held);
            if (found != writtenAt.end() && SameBytes(elements[found->second], elements[number]))
                continue;
        }
        std::uint64_t start = end;
        if (held != 0 && held >= end)
            start = held;
        else if (update && field != nullptr && held != start)
            field->SetValue(static_cast<unsigned int>(start / 8));
        writtenAt.emplace(start, number);
        written.push_back({number, start});
        end = start + elements[number].BitSize();
    }
    return written;
}

template <class T>
bool FindInPlaced(std::uint64_t start, std::uint64_t headBits, array<T>& elements, const std::vector<Slot>& slots,
                  std::uint64_t& counter, const BitField* member)
{
    if (member == &elements) {
        counter = start + (slots.empty() ? headBits : slots.front().start);
        return true;
    }
    for (const Slot& slot : slots) {
        std::uint64_t at = start + slot.start;
        if (elements[slot.number].FindMemberOffset(at, member)) {
            counter = at;
            return true;
        }
    }
    return false;
}

template <class T> void PackPlaced(const BitPtr& entry, array<T>& elements, const std::vector<Slot>& slots)
{
    for (const Slot& slot : slots) {
        BitPtr at = entry + slot.start;
        elements[slot.number].Pack(at);
    }
}

// The stream's bytes from its read position to its end (at most kMaxReadBytes), also from a
// stream that cannot tell how many it holds.
std::vector<std::uint8_t> ReadRest(rt_stream& stream)
{
    std::vector<std::uint8_t> bytes;
    const std::uint64_t remaining = io::BytesRemaining(stream);
    if (remaining != 0) {
        bytes.resize(static_cast<std::size_t>(std::min(remaining, kMaxReadBytes)));
        io::ReadExactly(stream, bytes.data(), bytes.size());
        return bytes;
    }
    constexpr std::size_t kChunk = 64 * 1024;
    while (bytes.size() < kMaxReadBytes) {
        const std::size_t before = bytes.size();
        bytes.resize(before + kChunk);
        std::uint64_t count = 0;
        const std::int32_t status = stream.Read(bytes.data() + before, kChunk, &count);
        bytes.resize(before + static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunk)));
        if (count < kChunk) {
            if (status != 0 && stream.GetStatus() != rt_stream::EndOfFileStatus())
                io::ThrowStreamStatus(stream);
            stream.ClearStatus();
            break;
        }
    }
    return bytes;
}

// Reads a record by unpacking the stream's bytes into a fresh one and copying it, so the record
// is not bound to bytes that go away; the stream is left behind the record's last byte.
template <class R> void ReadByUnpacking(R& record, rt_stream& stream, std::uint64_t& position)
{
    if (position % 8 != 0)
        throw TovinException::TovinExceptionInternalError(QS_SOURCE_FILE, __LINE__)
            .SetDetail("a video manager table starts on a byte boundary");
    const std::vector<std::uint8_t> bytes = ReadRest(stream);
    R unpacked;
    ConstBitPtr cursor(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    const ConstBitPtr entry = cursor;
    unpacked.Unpack(cursor);
    const std::uint64_t bits = static_cast<std::uint64_t>(cursor.BitDistance(entry));
    record = unpacked;
    // Back to the record's end by a relative step, which sequential streams also take.
    const std::uint64_t back = bytes.size() - bits / 8;
    if (back != 0 && stream.SkipRead(std::uint64_t{0} - back) != 0)
        io::ThrowStreamStatus(stream);
    position += bits;
}

} // namespace

// ---- management table ----

void SD_VMGI_Base::VTS_Ns::DeclareFields(FieldTable& t)
{
    DVD_RESERVED(m_padding33, 9);
    DVD_FIELD(mNumber_Video_Title_Sets, 7);
}

void SD_VMGI_Base::VTS_Ns::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    const unsigned int count = mNumber_Video_Title_Sets.GetValue();
    ReportValidationFailure(stream, count >= 1 && count <= 99, "mNumber_Video_Title_Sets");
}

void SD_VMGI_Base::VMGI_MAT::VMG_CAT::DeclareFields(FieldTable& t)
{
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
    mDisc_side_identifier.SetValue(1);
}

void SD_VMGI_Base::VMGI_MAT::VLMS_ID::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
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
    DVD_RESERVED(m_padding46, 5408);
    if (!placing)
        t.Record(mFP_PGCI, "mFP_PGCI");
}

std::uint64_t SD_VMGI_Base::VMGI_MAT::ChainStartBits(bool update)
{
    const std::uint64_t start = std::uint64_t{mFP_PGCI_SA.GetValue()} * 8;
    if (start == 0 || start >= kManagementTableBits)
        return start;
    if (update)
        mFP_PGCI_SA.SetValue(static_cast<unsigned int>(kManagementTableBits / 8));
    return kManagementTableBits;
}

void SD_VMGI_Base::VMGI_MAT::Unpack(ConstBitPtr& cursor)
{
    RequireByteBoundary(cursor);
    const ConstBitPtr entry = cursor;
    ConstBitPtr at = entry;
    {
        Placing head(*this);
        BitPacker::Unpack(at);
    }
    std::uint64_t end = static_cast<std::uint64_t>(at.BitDistance(entry));
    const std::uint64_t start = std::uint64_t{mFP_PGCI_SA.GetValue()} * 8;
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
    cursor = entry + end;
}

std::uint64_t SD_VMGI_Base::VMGI_MAT::AddBitSize(std::uint64_t& counter)
{
    std::uint64_t bits = HeadBits();
    const std::uint64_t start = ChainStartBits(false);
    if (start != 0)
        bits = start + mFP_PGCI.BitSize();
    counter += bits;
    return bits;
}

bool SD_VMGI_Base::VMGI_MAT::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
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
    const std::uint64_t chain = ChainStartBits(true);
    const std::uint64_t bits = BitSize();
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
    mAGL_Ns.SetValue(1);
    mVTSN.SetValue(1);
}

void SD_VMGI_Base::TT_SRPT::TT_SRP::Validate(rt_stream& stream)
{
    BitPacker::Validate(stream);
    const unsigned int angles = mAGL_Ns.GetValue();
    ReportValidationFailure(stream, angles >= 1 && angles <= 9, "mAGL_Ns");
    ReportValidationFailure(stream, mPTT_Ns.GetValue() <= 999, "mPTT_Ns");
    const unsigned int titleSet = mVTSN.GetValue();
    ReportValidationFailure(stream, titleSet >= 1 && titleSet <= 99, "mVTSN");
}

void SD_VMGI_Base::TT_SRPT::DeclareFields(FieldTable& t)
{
    t.Record(mTT_SRPTI, "mTT_SRPTI");
    t.Array(mTT_SRP, "mTT_SRP", {.indexBase = 1, .memberId = kTitleSearchPointers}, CountIn(mTT_SRPTI.mTT_SRP_Ns));
}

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
    if (!placing)
        t.Array(mVMGM_PGCI, "mVMGM_PGCI", {.indexBase = 1, .memberId = kMenuChains},
                CountIn(mVMGM_LUI.mVMGM_PGCI_SRP_Ns));
}

void SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU::Unpack(ConstBitPtr& cursor)
{
    RequireByteBoundary(cursor);
    ReadBudget budget;
    const ConstBitPtr entry = cursor;
    ConstBitPtr at = entry;
    {
        Placing head(*this);
        BitPacker::Unpack(at);
    }
    std::uint64_t end = static_cast<std::uint64_t>(at.BitDistance(entry));
    UnpackPlaced(
        entry, end, mVMGM_PGCI, mVMGM_PGCI_SRP.size(),
        [this](std::uint64_t n) { return mVMGM_PGCI_SRP[n].mVMGM_PGCI_SA.GetValue(); },
        [](SD_PGCI& chain, ConstBitPtr& c) { chain.Unpack(c); }, end, this);
    cursor = entry + end;
}

std::uint64_t SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU::AddBitSize(std::uint64_t& counter)
{
    std::uint64_t end = 0;
    PlaceElements(
        HeadBits(), mVMGM_PGCI, mVMGM_PGCI_SRP.size(),
        [this](std::uint64_t n) -> Value& { return mVMGM_PGCI_SRP[n].mVMGM_PGCI_SA; }, false, end);
    counter += end;
    return end;
}

bool SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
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
    std::uint64_t end = 0;
    const std::uint64_t head = HeadBits();
    const auto slots = PlaceElements(
        head, mVMGM_PGCI, mVMGM_PGCI_SRP.size(),
        [this](std::uint64_t n) -> Value& { return mVMGM_PGCI_SRP[n].mVMGM_PGCI_SA; }, false, end);
    if (FindInPlaced(start, head, mVMGM_PGCI, slots, counter, member))
        return true;
    counter = start + end;
    return false;
}

void SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU::Pack(BitPtr& cursor)
{
    RequireByteBoundary(cursor);
    const BitPtr entry = cursor;
    std::uint64_t end = 0;
    const auto slots = PlaceElements(
        HeadBits(), mVMGM_PGCI, mVMGM_PGCI_SRP.size(),
        [this](std::uint64_t n) -> Value& { return mVMGM_PGCI_SRP[n].mVMGM_PGCI_SA; }, true, end);
    ZeroFill(entry, end);
    BitPtr at = entry;
    {
        Placing head(*this);
        BitPacker::Pack(at);
    }
    PackPlaced(entry, mVMGM_PGCI, slots);
    cursor = entry + end;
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

void SD_VMGI_Base::VMGM_PGCI_UT::Unpack(ConstBitPtr& cursor)
{
    RequireByteBoundary(cursor);
    ReadBudget budget;
    const ConstBitPtr entry = cursor;
    ConstBitPtr at = entry;
    {
        Placing head(*this);
        BitPacker::Unpack(at);
    }
    std::uint64_t end = static_cast<std::uint64_t>(at.BitDistance(entry));
    UnpackPlaced(
        entry, end, mVMGM_LU, mVMGM_LU_SRP.size(),
        [this](std::uint64_t n) { return mVMGM_LU_SRP[n].mVMGM_LU_SA.GetValue(); },
        [](VMGM_LU& unit, ConstBitPtr& c) { unit.Unpack(c); }, end, this);
    cursor = entry + end;
}

std::uint64_t SD_VMGI_Base::VMGM_PGCI_UT::AddBitSize(std::uint64_t& counter)
{
    std::uint64_t end = 0;
    PlaceElements(
        HeadBits(), mVMGM_LU, mVMGM_LU_SRP.size(),
        [this](std::uint64_t n) -> Value& { return mVMGM_LU_SRP[n].mVMGM_LU_SA; }, false, end);
    counter += end;
    return end;
}

bool SD_VMGI_Base::VMGM_PGCI_UT::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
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
    std::uint64_t end = 0;
    const std::uint64_t head = HeadBits();
    const auto slots = PlaceElements(
        head, mVMGM_LU, mVMGM_LU_SRP.size(),
        [this](std::uint64_t n) -> Value& { return mVMGM_LU_SRP[n].mVMGM_LU_SA; }, false, end);
    if (FindInPlaced(start, head, mVMGM_LU, slots, counter, member))
        return true;
    counter = start + end;
    return false;
}

void SD_VMGI_Base::VMGM_PGCI_UT::Pack(BitPtr& cursor)
{
    RequireByteBoundary(cursor);
    const BitPtr entry = cursor;
    std::uint64_t end = 0;
    const auto slots = PlaceElements(
        HeadBits(), mVMGM_LU, mVMGM_LU_SRP.size(),
        [this](std::uint64_t n) -> Value& { return mVMGM_LU_SRP[n].mVMGM_LU_SA; }, true, end);
    ZeroFill(entry, end);
    BitPtr at = entry;
    {
        Placing head(*this);
        BitPacker::Pack(at);
    }
    PackPlaced(entry, mVMGM_LU, slots);
    cursor = entry + end;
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

void SD_VMGI_Base::PTL_MAIT::PTL_MAITI::SetDefaults()
{
    mCTY_Ns.SetValue(1);
    BitPacker::SetDefaults();
}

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
    t.Array(mPTL_ID_FLD_VTS, "mPTL_ID_FLD_VTS", {.indexBase = 1, .memberId = kTitleSetMasks});
}

void SD_VMGI_Base::PTL_MAIT::PTL_MAI::DeclareFields(FieldTable& t)
{
    t.Array(mPTL_LVLI, "mPTL_LVLI", {.indexBase = 1, .maximum = 8, .fixed = true, .memberId = kLevels});
}

void SD_VMGI_Base::PTL_MAIT::PTL_MAI::UnpackWithMasks(ConstBitPtr& cursor, std::uint64_t titleSets)
{
    RequireByteBoundary(cursor);
    for (PTL_LVLI& level : mPTL_LVLI) {
        // The level's own mask comes first; its title-set masks must fit behind it.
        const std::uint64_t left = cursor.BitsLeft();
        if (left < 16)
            BITPACKER_OUT_OF_BOUNDS("a parental level ends past the bytes there");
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
    RequireByteBoundary(cursor);
    ReadBudget budget;
    const ConstBitPtr entry = cursor;
    ConstBitPtr at = entry;
    {
        Placing head(*this);
        BitPacker::Unpack(at);
    }
    std::uint64_t end = static_cast<std::uint64_t>(at.BitDistance(entry));
    const std::uint64_t titleSets = mPTL_MAITI.mVTS_Ns.mNumber_Video_Title_Sets.GetValue();
    UnpackPlaced(
        entry, end, mPTL_MAI, mPTL_MAI_SRP.size(),
        [this](std::uint64_t n) { return mPTL_MAI_SRP[n].mPTL_MAI_SA.GetValue(); },
        [titleSets](PTL_MAI& country, ConstBitPtr& c) { country.UnpackWithMasks(c, titleSets); }, end, this);
    cursor = entry + end;
}

std::uint64_t SD_VMGI_Base::PTL_MAIT::AddBitSize(std::uint64_t& counter)
{
    std::uint64_t end = 0;
    PlaceElements(
        HeadBits(), mPTL_MAI, mPTL_MAI_SRP.size(),
        [this](std::uint64_t n) -> Value& { return mPTL_MAI_SRP[n].mPTL_MAI_SA; }, false, end);
    counter += end;
    return end;
}

bool SD_VMGI_Base::PTL_MAIT::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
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
    std::uint64_t end = 0;
    const std::uint64_t head = HeadBits();
    const auto slots = PlaceElements(
        head, mPTL_MAI, mPTL_MAI_SRP.size(),
        [this](std::uint64_t n) -> Value& { return mPTL_MAI_SRP[n].mPTL_MAI_SA; }, false, end);
    if (FindInPlaced(start, head, mPTL_MAI, slots, counter, member))
        return true;
    counter = start + end;
    return false;
}

void SD_VMGI_Base::PTL_MAIT::Pack(BitPtr& cursor)
{
    RequireByteBoundary(cursor);
    const BitPtr entry = cursor;
    std::uint64_t end = 0;
    const auto slots = PlaceElements(
        HeadBits(), mPTL_MAI, mPTL_MAI_SRP.size(),
        [this](std::uint64_t n) -> Value& { return mPTL_MAI_SRP[n].mPTL_MAI_SA; }, true, end);
    ZeroFill(entry, end);
    BitPtr at = entry;
    {
        Placing head(*this);
        BitPacker::Pack(at);
    }
    PackPlaced(entry, mPTL_MAI, slots);
    cursor = entry + end;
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
    t.Array(mVTS_ATR_SRP, "mVTS_ATR_SRP", {.indexBase = 1, .memberId = kAttributePointers},
            CountIn(mVTS_ATRTI.mVTS_Ns.mNumber_Video_Title_Sets));
    if (!placing)
        t.Array(mVTS_ATR, "mVTS_ATR", {.indexBase = 1, .memberId = kAttributeRecords},
                CountIn(mVTS_ATRTI.mVTS_Ns.mNumber_Video_Title_Sets));
}

void SD_VMGI_Base::VTS_ATRT::Unpack(ConstBitPtr& cursor)
{
    RequireByteBoundary(cursor);
    ReadBudget budget;
    const ConstBitPtr entry = cursor;
    ConstBitPtr at = entry;
    {
        Placing head(*this);
        BitPacker::Unpack(at);
    }
    std::uint64_t end = static_cast<std::uint64_t>(at.BitDistance(entry));
    UnpackPlaced(
        entry, end, mVTS_ATR, mVTS_ATR_SRP.size(),
        [this](std::uint64_t n) { return mVTS_ATR_SRP[n].mVTS_ATR_SA.GetValue(); },
        [](VTS_ATR& record, ConstBitPtr& c) { record.Unpack(c); }, end, this);
    cursor = entry + end;
}

std::uint64_t SD_VMGI_Base::VTS_ATRT::AddBitSize(std::uint64_t& counter)
{
    std::uint64_t end = 0;
    PlaceElements(
        HeadBits(), mVTS_ATR, mVTS_ATR_SRP.size(),
        [this](std::uint64_t n) -> Value& { return mVTS_ATR_SRP[n].mVTS_ATR_SA; }, false, end);
    counter += end;
    return end;
}

bool SD_VMGI_Base::VTS_ATRT::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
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
    std::uint64_t end = 0;
    const std::uint64_t head = HeadBits();
    const auto slots = PlaceElements(
        head, mVTS_ATR, mVTS_ATR_SRP.size(),
        [this](std::uint64_t n) -> Value& { return mVTS_ATR_SRP[n].mVTS_ATR_SA; }, false, end);
    if (FindInPlaced(start, head, mVTS_ATR, slots, counter, member))
        return true;
    counter = start + end;
    return false;
}

void SD_VMGI_Base::VTS_ATRT::Pack(BitPtr& cursor)
{
    RequireByteBoundary(cursor);
    const BitPtr entry = cursor;
    std::uint64_t end = 0;
    const auto slots = PlaceElements(
        HeadBits(), mVTS_ATR, mVTS_ATR_SRP.size(),
        [this](std::uint64_t n) -> Value& { return mVTS_ATR_SRP[n].mVTS_ATR_SA; }, true, end);
    ZeroFill(entry, end);
    BitPtr at = entry;
    {
        Placing head(*this);
        BitPacker::Pack(at);
    }
    PackPlaced(entry, mVTS_ATR, slots);
    cursor = entry + end;
}

void SD_VMGI_Base::VTS_ATRT::Read(rt_stream& stream, std::uint64_t& position)
{
    ReadByUnpacking(*this, stream, position);
}

// ---- text data ----

void SD_VMGI_Base::TXTDT_MG::TXTDT_MGI::DeclareFields(FieldTable& t)
{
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

void SD_VMGI_Base::TXTDT_MG::TXTDT_LU::DeclareFields(FieldTable& t)
{
    t.Record(mTXTDT_LUI, "mTXTDT_LUI");
    DVD_FIELD(mIT_TXTDT_SRP_SA_VLM, 16);
    t.Array(mIT_TXTDT_SRP_SRP_TT, "mIT_TXTDT_SRP_SRP_TT",
            {.indexBase = 1, .maximum = 99, .fixed = true, .elementWidth = 16, .memberId = kTitleTextPointers});
    t.Record(mTXTDTI, "mTXTDTI");
    t.Array(mIT_TXTDT_SRP, "mIT_TXTDT_SRP", {.indexBase = 1, .memberId = kItemTextPointers},
            CountIn(mTXTDTI.mIT_TXTDT_SRP_Ns));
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
    RequireByteBoundary(cursor);
    ReadBudget budget;
    const ConstBitPtr entry = cursor;
    ConstBitPtr at = entry;
    {
        Placing head(*this);
        BitPacker::Unpack(at);
    }
    std::uint64_t end = static_cast<std::uint64_t>(at.BitDistance(entry));
    UnpackPlaced(
        entry, end, mTXTDT_LU, mTXTDT_LU_SRP.size(),
        [this](std::uint64_t n) { return mTXTDT_LU_SRP[n].mTXTDT_LU_SA.GetValue(); },
        [](TXTDT_LU& unit, ConstBitPtr& c) { unit.Unpack(c); }, end, this);
    cursor = entry + end;
}

std::uint64_t SD_VMGI_Base::TXTDT_MG::AddBitSize(std::uint64_t& counter)
{
    std::uint64_t end = 0;
    PlaceElements(
        HeadBits(), mTXTDT_LU, mTXTDT_LU_SRP.size(),
        [this](std::uint64_t n) -> Value& { return mTXTDT_LU_SRP[n].mTXTDT_LU_SA; }, false, end);
    counter += end;
    return end;
}

bool SD_VMGI_Base::TXTDT_MG::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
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
    std::uint64_t end = 0;
    const std::uint64_t head = HeadBits();
    const auto slots = PlaceElements(
        head, mTXTDT_LU, mTXTDT_LU_SRP.size(),
        [this](std::uint64_t n) -> Value& { return mTXTDT_LU_SRP[n].mTXTDT_LU_SA; }, false, end);
    if (FindInPlaced(start, head, mTXTDT_LU, slots, counter, member))
        return true;
    counter = start + end;
    return false;
}

void SD_VMGI_Base::TXTDT_MG::Pack(BitPtr& cursor)
{
    RequireByteBoundary(cursor);
    const BitPtr entry = cursor;
    std::uint64_t end = 0;
    const auto slots = PlaceElements(
        HeadBits(), mTXTDT_LU, mTXTDT_LU_SRP.size(),
        [this](std::uint64_t n) -> Value& { return mTXTDT_LU_SRP[n].mTXTDT_LU_SA; }, true, end);
    ZeroFill(entry, end);
    BitPtr at = entry;
    {
        Placing head(*this);
        BitPacker::Pack(at);
    }
    PackPlaced(entry, mTXTDT_LU, slots);
    cursor = entry + end;
}

void SD_VMGI_Base::TXTDT_MG::Read(rt_stream& stream, std::uint64_t& position)
{
    ReadByUnpacking(*this, stream, position);
}

// ---- the whole file ----

SD_VMGI_Base::SD_VMGI_Base()
{
    DeclareRecord();
}

void SD_VMGI_Base::DeclareFields(FieldTable& t)
{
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

struct TableSlot
{
    BitPacker* table;
    SD_VMGI_Base::Value* start;
    align* padding;
    bool always;
};

} // namespace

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

std::vector<SD_VMGI_Base::PlacedTable> SD_VMGI_Base::LayOut(bool update, std::uint64_t& totalBits)
{
    VMGI_TABLES;
    std::uint64_t end = mVMGI_MAT.BitSize();
    m_padding47.SetWidthForPosition(end);
    std::vector<PlacedTable> placed;
    for (const TableSlot& slot : tables) {
        const std::uint64_t sector = slot.start->GetValue();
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
        const std::uint64_t start = sector != 0 ? sector * kSectorBits : RoundUpToSector(previousEnd);
        if (start < managementEnd)
            BITPACKER_OUT_OF_BOUNDS("a video manager table starts inside the management table");
        if (start >= entry.BitsLeft())
            BITPACKER_OUT_OF_BOUNDS("a video manager table starts past the end of the file");
        ConstBitPtr table = entry + start;
        slot.table->Unpack(table);
        previousEnd = static_cast<std::uint64_t>(table.BitDistance(entry));
        end = std::max(end, previousEnd);
    }
    const std::uint64_t total = RoundUpToSector(end);
    entry.Require(total);
    std::uint64_t packedTotal = 0;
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
    counter = start + total;
    return false;
}

void SD_VMGI_Base::Pack(BitPtr& cursor)
{
    RequireByteBoundary(cursor);
    const BitPtr entry = cursor;
    std::uint64_t total = 0;
    const std::vector<PlacedTable> placed = LayOut(true, total);
    ZeroFill(entry, total);
    BitPtr at = entry;
    mVMGI_MAT.Pack(at);
    for (const PlacedTable& table : placed) {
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
    PlaceTables();
}

void SD_VMGI_Base::Validate(rt_stream& stream)
{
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
    SD_VMGI_Base::Read(stream, position);
}

void SD_VMGI::ReadPTL_MAIT(rt_stream& stream, std::uint64_t& position)
{
    mPTL_MAIT.Read(stream, position);
}

unsigned int GetVideoTitleSetCount(rt_stream& videoManagerInformation)
{
    SD_VMGI information;
    std::uint64_t position = 0;
    information.Read(videoManagerInformation, position);
    return information.mVMGI_MAT.mVTS_Ns.mNumber_Video_Title_Sets.GetValue();
}

} // namespace DvdBitPacker
