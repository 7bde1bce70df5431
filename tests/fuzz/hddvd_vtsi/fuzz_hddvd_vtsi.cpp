// Takes a block of arbitrary bytes as an HD DVD advanced video title set information file. Refusals
// are the library's own exceptions; anything else (a crash, a read outside the block, a hang, an
// allocation the block cannot justify, a standard exception from a container) is a finding.
#include "FuzzHdDvdVtsi.h"

#include "core/TovinException.h"
#include "formats/HDDVD/AdvVtsi.h"
#include "support/MemoryStream.h"

#include <memory>
#include <vector>

namespace {

using HdDvdBitPacker::ADV_VTSI;
using Bytes = std::vector<std::uint8_t>;

class UnsizedStream : public MemoryStream
{
public:
    using MemoryStream::MemoryStream;
    std::uint64_t GetRemaining() override { return 0; }
};

Bytes Packed(bitpacker::BitField& record)
{
    Bytes out(static_cast<std::size_t>((record.BitSize() + 7) / 8));
    bitpacker::BitPtr cursor(out);
    record.Pack(cursor);
    return out;
}

void Exercise(ADV_VTSI& vtsi)
{
    MemoryStream text;
    vtsi.Validate(text);
    vtsi.Dump(text, 0);
    Packed(vtsi);
}

bool ReadFrom(MemoryStream& stream)
{
    try {
        auto vtsi = std::make_unique<ADV_VTSI>();
        std::uint64_t bits = 0;
        vtsi->Read(stream, bits);
        Exercise(*vtsi);
        if (Packed(*vtsi).size() * 8 != bits)
            __builtin_trap(); // packing a read record gives as many bytes as were read
        return true;
    } catch (const TovinException&) {
        return false;
    }
}

bool Unpack(const Bytes& bytes)
{
    try {
        auto vtsi = std::make_unique<ADV_VTSI>();
        bitpacker::ConstBitPtr cursor(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
        vtsi->Unpack(cursor);
        Exercise(*vtsi);
        return true;
    } catch (const TovinException&) {
        return false;
    }
}

} // namespace

namespace hddvdfuzz {

Outcome Run(const std::uint8_t* data, std::size_t size)
{
    const Bytes bytes(data, data + size);
    Outcome outcome;
    MemoryStream sized(bytes);
    outcome.sized = ReadFrom(sized);
    UnsizedStream unsized(bytes);
    outcome.unsized = ReadFrom(unsized);
    outcome.unpacked = Unpack(bytes);
    return outcome;
}

} // namespace hddvdfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    hddvdfuzz::Run(data, size);
    return 0;
}
