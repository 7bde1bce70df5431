// A reserved run that carries the bits it was unpacked or read with and packs them back, for
// formats whose writers put data where the standard reserves bits and whose files are written
// back whole. A run built in memory (or given a new width) holds no bits and packs zeros, as
// `reserved` does.
#pragma once

#include "BitPacker/BitField.h"

#include <cstdint>
#include <vector>

namespace bitpacker {

class preserved : public reserved
{
public:
    ~preserved() override;

    void Unpack(ConstBitPtr& cursor) override;
    void Pack(BitPtr& cursor) override;
    void Read(rt_stream& stream, std::uint64_t& position) override;
    void SetWidth(std::uint64_t bits) override;

    // True once bits were taken from data (and not dropped by a new width).
    bool HoldsBits() const { return !bits.empty(); }

private:
    void Take(const ConstBitPtr& from);

    // The run's bits from bit 0 of the first byte, most significant first; empty: all zero.
    std::vector<std::uint8_t> bits;
};

} // namespace bitpacker
