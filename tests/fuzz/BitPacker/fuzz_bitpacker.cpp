// Unpacks and reads records with counted tables, counted texts and alignment from arbitrary bytes,
// then sizes, packs, dumps, validates and copies whatever was accepted.
#include "BitPacker/MemoryStream.h"
#include "BitPacker/TestRecords.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

using namespace testrecords;

// A table of variable-length entries whose count precedes them.
class Directory : public BitPacker
{
    BITPACKER_RECORD(Directory)
    UInt32BE mNr_of_entries;
    Flag mSorted;
    align m_padding;
    array<NamedEntry> mEntries;
    EntryTable mTable;

    void DeclareFields(FieldTable& t) override
    {
        t.Field(mNr_of_entries, "mNr_of_entries", 12);
        t.Field(mSorted, "mSorted", 1);
        t.Align(m_padding, "m_padding", 8);
        t.Array(mEntries, "mEntries", {.indexBase = 1, .memberId = 1}, CountIn(mNr_of_entries));
        t.Record(mTable, "mTable");
    }
};

// A stream that cannot tell how many bytes it still holds.
class UnsizedStream : public MemoryStream
{
public:
    using MemoryStream::MemoryStream;
    std::uint64_t GetRemaining() override { return 0; }
};

template <class R, class Stream> void ReadFrom(const std::uint8_t* data, std::size_t size)
{
    R read;
    try {
        Stream stream(std::vector<std::uint8_t>(data, data + size));
        std::uint64_t position = 0;
        read.Read(stream, position);
        MemoryStream out;
        WriteBitField(read, out);
    } catch (const TovinException&) {
    } catch (const std::logic_error&) {
    }
}

template <class R> void Exercise(const std::uint8_t* data, std::size_t size)
{
    // Bound to the fuzzer's own read-only input: packing, validating and copying must not write it.
    R bound;
    try {
        bitpacker::ConstBitPtr cursor{std::span<const std::uint8_t>(data, size)};
        bound.Unpack(cursor);
        std::vector<std::uint8_t> packed((bound.BitSize() + 7) / 8);
        bitpacker::BitPtr out(packed);
        bound.Pack(out);
        MemoryStream text;
        bound.Dump(text, 0);
        bound.Validate(text);
        R copy(bound);
        copy.SetDefaults();
        bound.SetDefaults();
    } catch (const TovinException&) {
    } catch (const std::logic_error&) {
    }
    ReadFrom<R, MemoryStream>(data, size);
    ReadFrom<R, UnsizedStream>(data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Exercise<Directory>(data, size);
    Exercise<EntryTable>(data, size);
    Exercise<NamedEntry>(data, size);
    Exercise<AddressTable>(data, size);
    Exercise<Label>(data, size);
    return 0;
}
