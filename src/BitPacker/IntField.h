// Typed integer and flag fields over the bit engine. T is bool, int, unsigned int or a 64-bit
// unsigned type; the two flags go to the engine unchanged (a field of 8 bits or less is never
// byte-swapped).
#pragma once

#include "BitPacker/ScalarBitField.h"
#include "BitPacker/StreamIo.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <type_traits>

namespace bitpacker {

template <typename T, int Signed, int BigEndian> class IntField : public ScalarBitField
{
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, unsigned int> ||
                      (std::is_unsigned_v<T> && sizeof(T) == 8),
                  "bitpacker::IntField holds bool, int, unsigned int or a 64-bit unsigned value");

    static constexpr bool kSigned = Signed != 0;
    static constexpr bool kBigEndian = BigEndian != 0;
    static constexpr bool kWide = sizeof(T) == 8;

public:
    using value_type = T;

    IntField()
    {
        if constexpr (std::is_same_v<T, bool>)
            SetWidth(1);
    }
    IntField(const IntField& other) : ScalarBitField(other)
    {
        T value{};
        IntField::SetValue(other.IntField::GetValue(value));
    }
    IntField& operator=(const IntField& other)
    {
        if (this != &other) {
            ScalarBitField::operator=(other);
            T value{};
            SetValue(other.GetValue(value));
        }
        return *this;
    }
    ~IntField() override = default;

    virtual void SetValue(T value)
    {
        if constexpr (kWide)
            binding.WriteUInt64(value, BitSize(), kSigned, kBigEndian);
        else if constexpr (std::is_same_v<T, int>)
            binding.WriteInt32(value, BitSize(), kSigned, kBigEndian);
        else
            binding.WriteUInt32(static_cast<std::uint32_t>(value), BitSize(), kSigned, kBigEndian);
    }
    virtual T GetValue(T& value) const
    {
        if constexpr (kWide) {
            std::uint64_t raw = 0;
            value = static_cast<T>(binding.ReadUInt64(raw, width, kSigned, kBigEndian));
        } else if constexpr (std::is_same_v<T, int>) {
            std::int32_t raw = 0;
            value = binding.ReadInt32(raw, width, kSigned, kBigEndian);
        } else {
            std::uint32_t raw = 0;
            binding.ReadUInt32(raw, width, kSigned, kBigEndian);
            if constexpr (std::is_same_v<T, bool>)
                value = raw != 0;
            else
                value = raw;
        }
        return value;
    }
    T GetValue() const
    {
        T value{};
        return GetValue(value);
    }
    // Stored form to value and back; plain integers store the value itself.
    virtual void Decode(T&) const {}
    virtual void Encode(T&) const {}

    void ReadValue(ConstBitPtr& cursor) override
    {
        IntField raw;
        raw.SetWidth(BitSize());
        raw.binding = BitPtr(cursor);
        cursor.Advance(BitSize());
        T value{};
        raw.GetValue(value);
        Decode(value);
        SetValue(value);
    }
    void Pack(BitPtr& cursor) override
    {
        IntField raw;
        raw.SetWidth(BitSize());
        raw.binding = cursor;
        cursor.Advance(BitSize());
        T value{};
        GetValue(value);
        Encode(value);
        raw.SetValue(value);
    }
    void Dump(rt_stream& stream, std::uint32_t level) override
    {
        std::string text(4u * level, ' ');
        T value{};
        GetValue(value);
        char digits[32];
        if constexpr (std::is_same_v<T, bool>)
            std::snprintf(digits, sizeof digits, "%s", value ? "true" : "false");
        else if constexpr (kWide)
            std::snprintf(digits, sizeof digits, "%" PRIu64, static_cast<std::uint64_t>(value));
        else if constexpr (std::is_same_v<T, int>)
            std::snprintf(digits, sizeof digits, "%" PRId32, static_cast<std::int32_t>(value));
        else
            std::snprintf(digits, sizeof digits, "%" PRIu32, static_cast<std::uint32_t>(value));
        io::WriteText(stream, text + digits);
    }
};

// Shorter names for the instances the formats use.
using Flag = IntField<bool, 0, 1>;
using Int32LE = IntField<int, 1, 0>;
using Int32BE = IntField<int, 1, 1>;
using UInt32LE = IntField<unsigned int, 0, 0>;
using UInt32BE = IntField<unsigned int, 0, 1>;
using UInt64LE = IntField<std::uint64_t, 0, 0>;
using UInt64BE = IntField<std::uint64_t, 0, 1>;

} // namespace bitpacker
