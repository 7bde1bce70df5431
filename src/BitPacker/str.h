// A byte string member: fixed or variable length, NUL bytes being ordinary characters. Unpacking
// copies the bytes (a text is never bound in place). Texts start on a byte boundary.
#pragma once

#include "BitPacker/Private/Protected/BitFieldArray.h"

#include <string>

namespace bitpacker {

class str : public BitFieldArray
{
public:
    str() = default;
    explicit str(const std::string& text) : text(text) {}
    str(const str& other) = default;
    // Settings as by BitFieldArray assignment (owner emptied), then the text.
    str& operator=(const str& other);
    // A free text takes the new length (checked, owner told); a fixed text keeps its length, takes
    // what fits and fills the rest with NUL bytes.
    str& operator=(const std::string& value);
    str& operator=(const char* value);
    ~str() override;

    // With a maximum and the fixed flag the text becomes exactly `maximum` bytes long.
    void SetSizeLimits(std::uint64_t indexBase, std::uint64_t maximum, bool fixed) override;
    // A fixed text of one character; the width itself is not used.
    void SetWidth(std::uint64_t bits) override;
    void resize(std::uint64_t length);
    void resize(std::uint64_t length, char fill);
    std::size_t size() const { return text.size(); }
    std::string GetText() const { return text; }

    void Unpack(ConstBitPtr& cursor) override;
    std::uint64_t AddBitSize(std::uint64_t& counter) override;
    void Pack(BitPtr& cursor) override;
    void Read(rt_stream& stream, std::uint64_t& position) override;
    void ReadCounted(rt_stream& stream, std::uint64_t& position, std::uint64_t length,
                     AggregateBitField* elementParent) override;

    std::uint64_t GetCount() const override { return text.size(); }
    void ResizeTo(std::uint64_t length) override { resize(length); }
    std::uint64_t MinimumElementBits() override { return 8; }

private:
    std::string text;
};

} // namespace bitpacker

// Every character of the text, NUL bytes included.
rt_stream& StreamWriteStr(rt_stream& stream, const bitpacker::str& text);
