#include "streams/Crc32.h"
#include "platform/CpuFeatures.h"

#include <array>
#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QS_CRC32_X86 1
#endif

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

std::uint32_t PortableUpdate(std::uint32_t crc, const std::uint8_t* p, std::size_t length)
{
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

// x^n mod P.
constexpr std::uint32_t PowerOfX(int n)
{
    std::uint32_t r = 1;
    for (int i = 0; i < n; ++i) {
        r = (r & 0x80000000u) != 0 ? (r << 1) ^ kPolynomial : r << 1;
    }
    return r;
}

#ifdef QS_CRC32_X86

// Below four 16-byte blocks the tables are as quick as setting up the fold.
constexpr std::size_t kFoldMinimum = 64;

// The constants that move a 128-bit value over one block and over four: x^(d+64) and x^d mod P.
constexpr std::uint32_t kFoldByOne[2] = {PowerOfX(128 + 64), PowerOfX(128)};
constexpr std::uint32_t kFoldByFour[2] = {PowerOfX(512 + 64), PowerOfX(512)};

// Folding keeps the data as 128-bit polynomials, most significant bit first (so each 16-byte block
// is loaded byte-reversed). A value A = H * x^64 + L that stands d bits before the value B it is
// folded into contributes A * x^d = H * (x^(d+64) mod P) + L * (x^d mod P) mod P: two carry-less
// multiplies of 64 by 32 bits, each under 96 bits, so the sum stays within 128 bits. Everything
// is only congruent modulo P until the final reduction through the tables.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i value, __m128i constants, __m128i next)
{
    const __m128i high = _mm_clmulepi64_si128(value, constants, 0x11);
    const __m128i low = _mm_clmulepi64_si128(value, constants, 0x00);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Sixteen bytes as one polynomial, the first byte's top bit the highest term.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const std::uint8_t* p)
{
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// The register after whole 16-byte blocks (at least four): the register r before data D of n bytes
// becomes r * x^(8n) + D mod P, which is r standing as one more 16-byte value in front of the
// data, folded into the first block like any other.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t FoldBlocks(std::uint32_t crc, const std::uint8_t* p,
                                                                  std::size_t blocks)
{
    const __m128i byOne = _mm_set_epi64x(kFoldByOne[0], kFoldByOne[1]);
    const __m128i byFour = _mm_set_epi64x(kFoldByFour[0], kFoldByFour[1]);

    // Four lanes of 16 bytes each, every lane folded over the 64 bytes that follow it.
    __m128i a0 = Fold(_mm_cvtsi32_si128(int(crc)), byOne, Load(p));
    __m128i a1 = Load(p + 16);
    __m128i a2 = Load(p + 32);
    __m128i a3 = Load(p + 48);
    p += 64;
    blocks -= 4;
    for (; blocks >= 4; blocks -= 4, p += 64) {
        a0 = Fold(a0, byFour, Load(p));
        a1 = Fold(a1, byFour, Load(p + 16));
        a2 = Fold(a2, byFour, Load(p + 32));
        a3 = Fold(a3, byFour, Load(p + 48));
    }
    __m128i a = Fold(Fold(Fold(a0, byOne, a1), byOne, a2), byOne, a3);
    for (; blocks > 0; --blocks, p += 16) {
        a = Fold(a, byOne, Load(p));
    }

    // A = w3 * x^96 + w2 * x^64 + w1 * x^32 + w0, reduced word by word through the sliced tables.
    const auto w3 = std::uint32_t(_mm_extract_epi32(a, 3));
    const auto w2 = std::uint32_t(_mm_extract_epi32(a, 2));
    const auto w1 = std::uint32_t(_mm_extract_epi32(a, 1));
    const auto w0 = std::uint32_t(_mm_extract_epi32(a, 0));
    return (Shift(w3, 8) ^ Shift(w2, 4)) ^ (Shift(w1, 0) ^ w0);
}

std::uint32_t ProcessorUpdate(std::uint32_t crc, const std::uint8_t* p, std::size_t length)
{
    if (length >= kFoldMinimum) {
        const std::size_t blocks = length / 16;
        crc = FoldBlocks(crc, p, blocks);
        p += blocks * 16;
        length -= blocks * 16;
    }
    return PortableUpdate(crc, p, length);
}

bool ProcessorHasCarrylessMultiply()
{
    const platform::CpuFeatures& cpu = platform::ProcessorFeatures();
    return cpu.pclmul && cpu.sse41;
}

#else

std::uint32_t ProcessorUpdate(std::uint32_t crc, const std::uint8_t* p, std::size_t length)
{
    return PortableUpdate(crc, p, length);
}

bool ProcessorHasCarrylessMultiply()
{
    return false;
}

#endif

using UpdateFunction = std::uint32_t (*)(std::uint32_t crc, const std::uint8_t* p, std::size_t length);

bool ProcessorEngineUsable()
{
    static const bool usable = ProcessorHasCarrylessMultiply();
    return usable;
}

std::atomic<UpdateFunction>& SelectedUpdate()
{
    static std::atomic<UpdateFunction> update{ProcessorEngineUsable() ? &ProcessorUpdate : &PortableUpdate};
    return update;
}

} // namespace

namespace Crc32 {

std::uint32_t TableEntry(std::uint8_t n)
{
    return kTables[0][n];
}

std::uint32_t Update(std::uint32_t crc, const void* data, std::size_t length)
{
    return SelectedUpdate().load(std::memory_order_relaxed)(crc, static_cast<const std::uint8_t*>(data),
                                                            length);
}

bool ProcessorEngineAvailable()
{
    return ProcessorEngineUsable();
}

Engine CurrentEngine()
{
    return SelectedUpdate().load(std::memory_order_relaxed) == &ProcessorUpdate ? Engine::Processor
                                                                                : Engine::Portable;
}

Engine SelectEngine(Engine wanted)
{
    const bool processor = wanted == Engine::Processor && ProcessorEngineUsable();
    SelectedUpdate().store(processor ? &ProcessorUpdate : &PortableUpdate, std::memory_order_relaxed);
    return CurrentEngine();
}

} // namespace Crc32
