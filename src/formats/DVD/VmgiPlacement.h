// What the video manager records share: placing elements at their pointers' addresses, the read
// budget, and reading a record by unpacking the bytes of a stream. Used by the records' own source
// files only.
#pragma once

#include "formats/DVD/Vmgi.h"

#include "BitPacker/StreamIo.h"
#include "core/TovinException.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace DvdBitPacker::vmgi_placement {

using namespace bitpacker;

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

inline std::uint64_t RoundUpToSector(std::uint64_t bits)
{
    return (bits + kSectorBits - 1) / kSectorBits * kSectorBits;
}

inline void RequireByteBoundary(const ConstBitPtr& cursor)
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
    static inline thread_local std::uint64_t used = 0;
    static inline thread_local int depth = 0;
};

inline void ZeroFill(const BitPtr& entry, std::uint64_t bits)
{
    entry.Require(bits);
    if (bits != 0)
        std::memset(entry.GetWritePointer(), 0, static_cast<std::size_t>(bits / 8));
}

inline bool SameBytes(BitField& a, BitField& b)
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

using Address = bitpacker::IntField<unsigned int, 0, 1>;

// The walking operations of a table whose elements lie at the addresses of their search pointers
// (`address` of pointer k places element k), the framework walking the rest.
template <class Self, class T, class P, class UnpackOne>
void UnpackTable(Self& self, ConstBitPtr& cursor, array<T>& elements, array<P>& pointers, Address P::*address,
                 UnpackOne unpackOne)
{
    RequireByteBoundary(cursor);
    ReadBudget budget;
    const ConstBitPtr entry = cursor;
    ConstBitPtr at = entry;
    {
        PlacedRecord::Placing head(self);
        self.BitPacker::Unpack(at);
    }
    std::uint64_t end = static_cast<std::uint64_t>(at.BitDistance(entry));
    UnpackPlaced(
        entry, end, elements, pointers.size(), [&](std::uint64_t n) { return (pointers[n].*address).GetValue(); },
        unpackOne, end, &self);
    cursor = entry + end;
}

template <class T, class P>
std::vector<Slot> TableSlots(PlacedRecord& self, array<T>& elements, array<P>& pointers, Address P::*address,
                             bool update, std::uint64_t& end)
{
    return PlaceElements(
        self.HeadBits(), elements, pointers.size(), [&](std::uint64_t n) -> Address& { return pointers[n].*address; },
        update, end);
}

template <class T, class P>
std::uint64_t TableAddBitSize(PlacedRecord& self, std::uint64_t& counter, array<T>& elements, array<P>& pointers,
                              Address P::*address)
{
    std::uint64_t end = 0;
    TableSlots(self, elements, pointers, address, false, end);
    counter += end;
    return end;
}

template <class T, class P>
bool TableFindMemberOffset(PlacedRecord& self, std::uint64_t& counter, const BitField* member, array<T>& elements,
                           array<P>& pointers, Address P::*address)
{
    if (member == &self)
        return true;
    const std::uint64_t start = counter;
    std::uint64_t at = start;
    {
        PlacedRecord::Placing head(self);
        if (self.BitPacker::FindMemberOffset(at, member)) {
            counter = at;
            return true;
        }
    }
    std::uint64_t end = 0;
    const std::vector<Slot> slots = TableSlots(self, elements, pointers, address, false, end);
    if (FindInPlaced(start, self.HeadBits(), elements, slots, counter, member))
        return true;
    counter = start + end;
    return false;
}

template <class T, class P>
void TablePack(PlacedRecord& self, BitPtr& cursor, array<T>& elements, array<P>& pointers, Address P::*address)
{
    RequireByteBoundary(cursor);
    const BitPtr entry = cursor;
    std::uint64_t end = 0;
    const std::vector<Slot> slots = TableSlots(self, elements, pointers, address, true, end);
    ZeroFill(entry, end);
    BitPtr at = entry;
    {
        PlacedRecord::Placing head(self);
        self.BitPacker::Pack(at);
    }
    PackPlaced(entry, elements, slots);
    cursor = entry + end;
}

// The stream's bytes from its read position to its end (at most kMaxReadBytes), also from a
// stream that cannot tell how many it holds.
inline std::vector<std::uint8_t> ReadRest(rt_stream& stream)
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

} // namespace DvdBitPacker::vmgi_placement
