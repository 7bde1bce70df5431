// Small pieces the UDF records share: the re-entry guard of records that pack themselves to compute
// a field, the scratch pack itself, the dump line of a value that is not on disc, the bound of a
// descriptor's block, and unpacking a record from bytes whose end the cursor knows.
#pragma once

#include "BitPacker/BitPacker.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace UdfBitPacker {

// Set while the record packs itself into a scratch buffer; cleared on every way out.
class UpdateGuard
{
public:
    explicit UpdateGuard(bool& flag) : flag(flag) { flag = true; }
    ~UpdateGuard() { flag = false; }
    UpdateGuard(const UpdateGuard&) = delete;
    UpdateGuard& operator=(const UpdateGuard&) = delete;

private:
    bool& flag;
};

inline std::uint64_t ByteSize(bitpacker::BitField& field)
{
    return (field.BitSize() + 7) / 8;
}

// The whole field packed into a zero-filled buffer of its size in bytes.
inline std::vector<std::uint8_t> PackWhole(bitpacker::BitField& field)
{
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(ByteSize(field)));
    bitpacker::BitPtr cursor(buffer);
    field.Pack(cursor);
    return buffer;
}

// "<name>: <value> (invisible)" and a line end.
inline std::string InvisibleLine(const char* name, const std::string& value)
{
    return std::string(name) + ": " + value + " (invisible)\n";
}

// A descriptor taken from a disc lies in one 2048-byte logical block: its variable part is refused
// before it sizes a table when it would reach past that block, whatever the source holds behind it.
inline void RequireWithinBlock(std::uint64_t fixedBytes, std::uint64_t variableBytes, const char* what)
{
    constexpr std::uint64_t kBlockBytes = 2048;
    if (fixedBytes > kBlockBytes || variableBytes > kBlockBytes - fixedBytes)
        BITPACKER_OUT_OF_BOUNDS(what);
}

inline void UnpackFromBytes(bitpacker::BitField& record, std::span<const std::uint8_t> bytes)
{
    bitpacker::ConstBitPtr cursor(bytes);
    record.Unpack(cursor);
}

} // namespace UdfBitPacker
