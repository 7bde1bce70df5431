#include "streams/Crc32.h"

#include <array>

namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7u;
constexpr int kSlices = 16;

using Table = std::array<std::array<std::uint32_t, 256>, kSlices>;

// One step of the augmented form is r' = r * x^8 mod P xor b. Over a 4-byte big-endian word W
// that gives r' = r * x^32 mod P xor W, and r * x^32 mod P splits into one lookup per byte of r.
// Slice k holds n * x^(32 + 8k) mod P, so sixteen bytes cost sixteen lookups.
constexpr Table MakeTables()
{
    Table t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t r = n << 24;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 0x80000000u) != 0 ? (r << 1) ^ kPolynomial : r << 1;
        }
        t[0][n] = r;
    }
    for (int k = 1; k < kSlices; ++k) {
        for (std::uint32_t n = 0; n < 256; ++n) {
            const std::uint32_t prev = t[k - 1][n];
            t[k][n] = (prev << 8) ^ t[0][prev >> 24];
        }
    }
    return t;
}

constexpr Table kTables = MakeTables();

inline std::uint32_t LoadBig(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// w * x^(32 + 8 * base) mod P, one lookup per byte of w. The lookups are combined as a tree, not
// a chain, so that they do not wait on each other.
inline std::uint32_t Shift(std::uint32_t w, int base)
{
    const std::uint32_t high = kTables[base + 3][w >> 24] ^ kTables[base + 2][(w >> 16) & 0xFF];
    const std::uint32_t low = kTables[base + 1][(w >> 8) & 0xFF] ^ kTables[base][w & 0xFF];
    return high ^ low;
}

// One 16-byte step: r' = r * x^128 xor W0 * x^96 xor W1 * x^64 xor W2 * x^32 xor W3.
inline std::uint32_t Block(std::uint32_t crc, const std::uint8_t* p)
{
    const std::uint32_t w0 = LoadBig(p);
    const std::uint32_t w1 = LoadBig(p + 4);
    const std::uint32_t w2 = LoadBig(p + 8);
    const std::uint32_t w3 = LoadBig(p + 12);
    const std::uint32_t older = Shift(crc, 12) ^ Shift(w0, 8);
    const std::uint32_t newer = Shift(w1, 4) ^ (Shift(w2, 0) ^ w3);
    return older ^ newer;
}

// a * b mod P over GF(2).
constexpr std::uint32_t MulMod(std::uint32_t a, std::uint32_t b)
{
    std::uint64_t product = 0;
    for (int i = 0; i < 32; ++i) {
        if (((b >> i) & 1u) != 0) {
            product ^= std::uint64_t(a) << i;
        }
    }
    for (int i = 63; i >= 32; --i) {
        if (((product >> i) & 1u) != 0) {
            product ^= (0x100000000ull | kPolynomial) << (i - 32);
        }
    }
    return std::uint32_t(product);
}

// kSquares[k] = x^(2^k) mod P.
constexpr std::array<std::uint32_t, 64> MakeSquares()
{
    std::array<std::uint32_t, 64> squares{};
    squares[0] = 2;
    for (int k = 1; k < 64; ++k) {
        squares[k] = MulMod(squares[k - 1], squares[k - 1]);
    }
    return squares;
}

constexpr std::array<std::uint32_t, 64> kSquares = MakeSquares();

// r * x^(8 * bytes) mod P: the register as it stands after that many zero bytes.
std::uint32_t ShiftBytes(std::uint32_t crc, std::uint64_t bytes)
{
    const std::uint64_t bits = bytes * 8;
    for (int k = 0; k < 64; ++k) {
        if (((bits >> k) & 1u) != 0) {
            crc = MulMod(crc, kSquares[k]);
        }
    }
    return crc;
}

// Below this the two-lane split does not pay for its final combination.
constexpr std::size_t kTwoLaneMinimum = 16384;

} // namespace

namespace Crc32 {

std::uint32_t TableEntry(std::uint8_t n)
{
    return kTables[0][n];
}

std::uint32_t Update(std::uint32_t crc, const void* data, std::size_t length)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The register's update is linear, so two halves can run side by side: the first from the
    // register, the second from zero, joined by shifting the first over the second's length.
    // Two independent chains keep the table lookups busy where one chain waits on itself.
    if (length >= kTwoLaneMinimum) {
        const std::size_t half = (length / 2) & ~std::size_t(15);
        const std::uint8_t* q = p + half;
        std::uint32_t second = 0;
        for (std::size_t i = 0; i < half; i += 16) {
            crc = Block(crc, p + i);
            second = Block(second, q + i);
        }
        crc = ShiftBytes(crc, half) ^ second;
        p = q + half;
        length -= 2 * half;
    }
    while (length >= 16) {
        crc = Block(crc, p);
        p += 16;
        length -= 16;
    }
    while (length > 0) {
        crc = kTables[0][crc >> 24] ^ (crc << 8) ^ *p;
        ++p;
        --length;
    }
    return crc;
}

} // namespace Crc32
