// Label-style text fields (tape labels, DDP identifiers and map streams): a number held as exactly
// n zero-padded decimal digits, and a text of exactly n characters padded with blanks. Each is a
// record of one fixed text; the count is not on disc.
#pragma once

#include "BitPacker/BitPacker.h"

#include <cstdint>
#include <string>

class ascii_uint : public bitpacker::BitPacker
{
public:
    ascii_uint();
    ascii_uint(const ascii_uint& other);
    ascii_uint& operator=(const ascii_uint& other);
    ~ascii_uint() override;

    void SetLength(std::uint32_t digits);
    // The text's first index and the digit count, as for a text's size limits; the formats pass 0.
    void SetLength(std::uint64_t firstIndex, std::uint32_t digits);
    std::uint32_t GetLength() const { return len; }
    // Zero-padded to the digit count; a value with more digits throws and leaves the text alone.
    void SetValue(std::uint64_t value);
    // Base 10 up to the first character that is not a digit; 0 for an empty text.
    std::uint64_t GetValue() const;

    void DeclareFields(bitpacker::FieldTable& table) override;
    void Dump(rt_stream& stream, std::uint32_t level) override;

    bitpacker::str mchars;

private:
    std::uint64_t firstIndex = 0;
    std::uint32_t len = 0;
};

class SpacePadString : public bitpacker::BitPacker
{
public:
    SpacePadString();
    SpacePadString(const SpacePadString& other);
    SpacePadString& operator=(const SpacePadString& other);
    // The first characters that fit; blanks after a shorter value.
    SpacePadString& operator=(const std::string& value);
    ~SpacePadString() override;

    void SetCharCount(std::uint64_t characters);
    // The text's first index and the character count, as for a text's size limits; the formats
    // pass 0.
    void SetCharCount(std::uint64_t firstIndex, std::uint64_t characters);
    std::uint64_t GetCharCount() const { return charCount; }
    std::string GetText() const { return mPadded.GetText(); }

    void DeclareFields(bitpacker::FieldTable& table) override;
    void Dump(rt_stream& stream, std::uint32_t level) override;

    bitpacker::str mPadded;

private:
    std::uint64_t firstIndex = 0;
    std::uint64_t charCount = 0;
};
