// Unpacks and reads records with counted tables, counted texts and alignment from arbitrary bytes,
// then sizes, packs, dumps, validates and copies whatever was accepted.
#include "BitPacker/MemoryStream.h"
#include "BitPacker/TestRecords.h"

#include <cstddef>
#include <cstdint>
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

template <class R> void Exercise(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    R bound;
    try {
        bitpacker::ConstBitPtr cursor(bytes);
        bound.Unpack(cursor);
        std::vector<std::uint8_t> packed((bound.BitSize() + 7) / 8);
        bitpacker::BitPtr out(packed);
        bound.Pack(out);
        MemoryStream text;
        bound.Dump(text, 0);
        bound.Validate(text);
        R copy(bound);
        copy.SetDefaults();
    } catch (const TovinException&) {
    } catch (const std::logic_error&) {
    }
    R read;
    try {
        MemoryStream stream(std::vector<std::uint8_t>(data, data + size));
        std::uint64_t position = 0;
        read.Read(stream, position);
        MemoryStream out;
        WriteBitField(read, out);
    } catch (const TovinException&) {
    } catch (const std::logic_error&) {
    }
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
