/*
 * Reads and writes integers at any bit offset by way of one machine word of 32 or 64 bits. Get and
 * Set check the width, buffer and span, and Set also the value, before any byte is touched; they
 * then try the whole-byte shortcut at byte boundaries. Otherwise Assemble loads the spanned bytes
 * left-aligned into a word, where the field is shifted and masked, and Store puts a changed word
 * back. The four public functions only choose the word type and the name that appears in failure
 * texts.
 */
#include "BitPacker/Private/BitPackingEngine.h"

#include "core/TovinException.h"

#include <string>
#include <type_traits>

namespace {

// Entry n has its n lowest bits set, by shifting an all-ones word right: for 32 bits, n = 3 shifts
// by 29 and leaves 7. The loop starts at 1 because n = 0 would shift by the full word size, which
// is undefined; entry 0 stays 0 from the initialiser.
template <class W, std::size_t N> constexpr std::array<W, N> MakeMasks()
{
    std::array<W, N> table{};
    for (std::size_t n = 1; n < N; ++n)
        table[n] = static_cast<W>(~W{0} >> (sizeof(W) * 8 - n));
    return table;
}

// Reverses all bytes of the word, not just those of the field: 0x00003412 becomes 0x12340000.
// Callers must align the field to one end of the word first.
template <class W> W ByteSwap(W value)
{
    W swapped = 0;
    for (unsigned k = 0; k < sizeof(W); ++k)
        swapped = static_cast<W>((swapped << 8) | ((value >> (8 * k)) & 0xFFu));
    return swapped;
}

// Failures name the engine by its place in the library, not by the build's path to it.
constexpr const char* kSource = "BitPacker/Private/BitPackingEngine";

// The line is passed in by the caller, so the exception points at the check that failed and not at
// this helper.
[[noreturn]] void Fail(const char* function, const char* condition, std::uint32_t line)
{
    throw TovinException::TovinExceptionInternalError(kSource, line)
        .SetDetail(std::string(function) + ": " + condition);
}

template <class W> const W* Masks();
template <> const std::uint32_t* Masks<std::uint32_t>()
{
    return MASK32.data();
}
template <> const std::uint64_t* Masks<std::uint64_t>()
{
    return MASK64.data();
}

// Shifts that reach the word size yield 0 instead of being undefined.
template <class W> W ShiftLeft(W value, unsigned count)
{
    return count >= sizeof(W) * 8 ? W{0} : static_cast<W>(value << count);
}

// Puts p[0] in the word's top byte and leaves bytes beyond the span zero and unread. A span of 12
// bits reads two bytes, so a field at the end of a buffer causes no read past it.
template <class W> W Assemble(const std::uint8_t* p, std::uint64_t span)
{
    constexpr unsigned kBits = sizeof(W) * 8;
    W word = 0;
    for (unsigned k = 0; k < sizeof(W) && span > 8u * k; ++k)
        word |= static_cast<W>(static_cast<W>(p[k]) << (kBits - 8 - 8 * k));
    return word;
}

// The reverse of Assemble, writing only the bytes the span touches.
template <class W> void Store(std::uint8_t* p, std::uint64_t span, W word)
{
    constexpr unsigned kBits = sizeof(W) * 8;
    for (unsigned k = 0; k < sizeof(W) && span > 8u * k; ++k)
        p[k] = static_cast<std::uint8_t>(word >> (kBits - 8 - 8 * k));
}

// Whole bytes at a byte boundary, the common case, without the word assembly: 1, 2, 4 or 8 bytes in
// either order. False for every other shape, which the general path takes.
template <class W> bool LoadWhole(const std::uint8_t* p, std::uint64_t width, bool bigEndian, W& value)
{
    // A width of 64 counts as whole only for the 64-bit word; other widths, 24 and 0 among them,
    // take the general path.
    if (width != 8 && width != 16 && width != 32 && (width != 64 || sizeof(W) != 8))
        return false;
    const unsigned n = static_cast<unsigned>(width / 8);
    W v = 0;
    if (bigEndian)
        for (unsigned k = 0; k < n; ++k)
            v = static_cast<W>((v << 8) | p[k]);
    else
        for (unsigned k = n; k-- > 0;)
            v = static_cast<W>((v << 8) | p[k]);
    value = v;
    return true;
}

template <class W> bool StoreWhole(std::uint8_t* p, std::uint64_t width, bool bigEndian, W value)
{
    if (width != 8 && width != 16 && width != 32 && (width != 64 || sizeof(W) != 8))
        return false;
    const unsigned n = static_cast<unsigned>(width / 8);
    for (unsigned k = 0; k < n; ++k) {
        // For 16 bits the shifts are 8 then 0 in big-endian order, and 0 then 8 in little-endian
        // order.
        const unsigned shift = 8u * (bigEndian ? n - 1 - k : k);
        p[k] = static_cast<std::uint8_t>(value >> shift);
    }
    return true;
}

template <class W>
W Get(const char* fn, const std::uint8_t* buffer, std::uint64_t offset, std::uint64_t width, bool isSigned,
      bool bigEndian)
{
    constexpr unsigned kBits = sizeof(W) * 8;
    if (width > kBits)
        Fail(fn, "size too large", __LINE__);
    if (buffer == nullptr)
        Fail(fn, "buffer not set", __LINE__);
    const std::uint8_t* p = buffer + offset / 8;
    const unsigned b = static_cast<unsigned>(offset % 8);
    // Bits from the start of the first byte to the field's end. In the 32-bit word 25 bits fit at
    // any offset (7 + 25 = 32), but 32 bits only at a byte boundary.
    const std::uint64_t span = b + width;
    // The value is built in one machine word; a field that leaves it would lose bits.
    if (span > kBits)
        Fail(fn, "field spans too many bytes", __LINE__);
    W value;
    if (b != 0 || !LoadWhole<W>(p, width, bigEndian, value)) {
        const W word = Assemble<W>(p, span);
        // Big-endian and short fields move down to bit 0. The modulus covers width 0 at offset 0,
        // where the shift would equal the word size. A little-endian field is first moved to the
        // top so that the swap brings its first byte lowest: a 16-bit field at bit 4 holding AB CD
        // gives 0xCDAB.
        if (bigEndian || width <= 8)
            value = static_cast<W>(word >> ((kBits - b - width) % kBits));
        else
            value = ByteSwap(static_cast<W>(word << b));
        // Clears what the shift or swap left above the field, such as the bits of the field before
        // it.
        value &= Masks<W>()[width];
    }
    // Sign extension by shifting up and back arithmetically: 4 bits holding 0xF become 0xF0000000,
    // then 0xFFFFFFFF, which is -1. A full-width value needs none, and width 0 would shift by the
    // word size.
    if (isSigned && width > 0 && width < kBits) {
        using S = std::make_signed_t<W>;
        const unsigned shift = static_cast<unsigned>(kBits - width);
        value = static_cast<W>(static_cast<S>(static_cast<W>(value << shift)) >> shift);
    }
    return value;
}

// Throws when the value does not fit. Unsigned values must have no bit above the field; for signed
// ones those bits must be all zero, or all one with the field's top bit set. In 4 bits -8
// (0xFFFFFFF8) passes, while -9 (0xFFFFFFF7) fails because its bit 3 is clear.
template <class W> void CheckRange(const char* fn, W value, std::uint64_t width, bool isSigned)
{
    const W mask = Masks<W>()[width];
    const W above = value & static_cast<W>(~mask);
    if (isSigned) {
        // Width 0 has no top bit, and width - 1 would wrap; treating it as set lets 0 and -1
        // through.
        const bool topBitSet = width == 0 || ((value >> (width - 1)) & 1u) != 0;
        if (above != 0 && !(above == static_cast<W>(~mask) && topBitSet))
            Fail(fn, "signed value too wide for field", __LINE__);
    } else if (above != 0) {
        Fail(fn, "unsigned value too wide for field", __LINE__);
    }
}

template <class W>
void Set(const char* fn, std::uint8_t* buffer, std::uint64_t offset, std::uint64_t width, W value,
         bool isSigned, bool bigEndian)
{
    constexpr unsigned kBits = sizeof(W) * 8;
    if (width > kBits)
        Fail(fn, "size too large", __LINE__);
    // The 64-bit writer checks the value before the buffer; callers rely on which text they get.
    if constexpr (kBits == 32) {
        if (buffer == nullptr)
            Fail(fn, "buffer not set", __LINE__);
        CheckRange<W>(fn, value, width, isSigned);
    } else {
        CheckRange<W>(fn, value, width, isSigned);
        if (buffer == nullptr)
            Fail(fn, "buffer not set", __LINE__);
    }
    std::uint8_t* p = buffer + offset / 8;
    const unsigned b = static_cast<unsigned>(offset % 8);
    const std::uint64_t span = b + width;
    if (span > kBits)
        Fail(fn, "field spans too many bytes", __LINE__);
    const W mask = Masks<W>()[width];
    if (b == 0 && StoreWhole<W>(p, width, bigEndian, static_cast<W>(value & mask)))
        return;
    // Moves the value to the top and swaps, so that its low byte is written first: 0x1234 in 16
    // bits becomes 0x12340000, then 0x3412.
    if (!bigEndian && width > 8)
        value = ByteSwap(ShiftLeft<W>(value & mask, static_cast<unsigned>(kBits - width)));
    // Cannot wrap, since the span check has shown that b + width is at most the word size. It
    // equals the word size for width 0 at offset 0, which ShiftLeft handles.
    const unsigned sh = static_cast<unsigned>(kBits - b - width);
    const W field = ShiftLeft<W>(value & mask, sh);
    // The spanned bytes are read back first so that neighbouring fields in the first and last byte
    // keep their bits.
    W word = Assemble<W>(p, span);
    word = static_cast<W>((word & static_cast<W>(~ShiftLeft<W>(mask, sh))) | field);
    Store<W>(p, span, word);
}

} // namespace

// One entry more than the word has bits, because both width 0 and the full width are valid
// indexes. The width checks in Get and Set come before the lookup and keep the index in range.
const std::array<std::uint32_t, 33> MASK32 = MakeMasks<std::uint32_t, 33>();
const std::array<std::uint64_t, 65> MASK64 = MakeMasks<std::uint64_t, 65>();

std::uint32_t BitEngineGet32(const std::uint8_t* buffer, std::uint64_t bitOffset, std::uint64_t width,
                             bool isSigned, bool bigEndian)
{
    return Get<std::uint32_t>("BitEngineGet32", buffer, bitOffset, width, isSigned, bigEndian);
}

void BitEngineSet32(std::uint8_t* buffer, std::uint64_t bitOffset, std::uint64_t width, std::uint32_t value,
                    bool isSigned, bool bigEndian)
{
    Set<std::uint32_t>("BitEngineSet32", buffer, bitOffset, width, value, isSigned, bigEndian);
}

std::uint64_t BitEngineGet64(const std::uint8_t* buffer, std::uint64_t bitOffset, std::uint64_t width,
                             bool isSigned, bool bigEndian)
{
    return Get<std::uint64_t>("BitEngineGet64", buffer, bitOffset, width, isSigned, bigEndian);
}

void BitEngineSet64(std::uint8_t* buffer, std::uint64_t bitOffset, std::uint64_t width, std::uint64_t value,
                    bool isSigned, bool bigEndian)
{
    Set<std::uint64_t>("BitEngineSet64", buffer, bitOffset, width, value, isSigned, bigEndian);
}
