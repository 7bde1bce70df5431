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

    static T ReadAt(const ConstBitPtr& at, std::uint64_t bits)
    {
        if constexpr (kWide) {
            std::uint64_t raw = 0;
            return static_cast<T>(at.ReadUInt64(raw, bits, kSigned, kBigEndian));
        } else if constexpr (std::is_same_v<T, int>) {
            std::int32_t raw = 0;
            return at.ReadInt32(raw, bits, kSigned, kBigEndian);
        } else {
            std::uint32_t raw = 0;
            at.ReadUInt32(raw, bits, kSigned, kBigEndian);
            if constexpr (std::is_same_v<T, bool>)
                return raw != 0;
            else
                return raw;
        }
    }
    static void WriteAt(const BitPtr& at, T value, std::uint64_t bits)
    {
        if constexpr (kWide)
            at.WriteUInt64(value, bits, kSigned, kBigEndian);
        else if constexpr (std::is_same_v<T, int>)
            at.WriteInt32(value, bits, kSigned, kBigEndian);
        else
            at.WriteUInt32(static_cast<std::uint32_t>(value), bits, kSigned, kBigEndian);
    }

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
        PrepareWrite();
        WriteAt(binding, value, BitSize());
    }
    virtual T GetValue(T& value) const
    {
        value = ReadAt(binding, width);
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

    // The stored form at the cursor becomes this field's value (in its binding).
    void ReadValue(ConstBitPtr& cursor) override
    {
        const ConstBitPtr at = cursor;
        cursor.Advance(BitSize());
        T value = ReadAt(at, BitSize());
        Decode(value);
        SetValue(value);
    }
    // The value's stored form goes to the cursor; the binding is only read.
    void Pack(BitPtr& cursor) override
    {
        const BitPtr at = cursor;
        cursor.Advance(BitSize());
        T value{};
        GetValue(value);
        Encode(value);
        WriteAt(at, value, BitSize());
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
