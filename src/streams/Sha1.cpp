/*
 * Computes SHA-1 digests from data that arrives in pieces. Update gathers input into 64-byte
 * blocks and passes them to Blocks, which calls one of two compression functions through a pointer
 * shared by the whole process. Both functions read and write the same five-word state, so the
 * engine may change between calls without disturbing a digest in progress. Final pads a copy of
 * the object and reads the digest from that copy. Restart gives the state its starting values, and
 * the constructor calls it.
 */
#include "streams/Sha1.h"
#include "platform/CpuFeatures.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QS_SHA1_X86 1
#endif

namespace {

using BlockFunction = void (*)(std::uint32_t* h, const std::uint8_t* data, std::size_t count);

inline std::uint32_t Rotl(std::uint32_t x, int n)
{
    // n must lie between 1 and 31, since a shift by 32 is undefined for n = 0. The rounds use 1, 5
    // and 30.
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t LoadBig(const std::uint8_t* p)
{
    // Each byte is widened before its shift, because a plain byte promotes to signed int and a
    // value of 0x80 or more shifted by 24 would not fit. Reading by bytes also works at any
    // alignment and on either byte order.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// Fully unrolled rounds with the five working variables renamed from round to round instead of
// moved, and the message schedule in a 16-word circular window.
#define QS_SHA1_SCHEDULE(i)                                                                                  \
    (w[(i)&15] = Rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
// The sum lands in e, which the next round names a, and b is rotated in place. The order matters:
// f reads b before its rotation. x must be expanded exactly once, because from round 16 on it is
// an assignment to the schedule window.
#define QS_SHA1_ROUND(a, b, c, d, e, f, k, x)                                                                \
    do {                                                                                                     \
        e += Rotl(a, 5) + (f) + (k) + (x);                                                                   \
        b = Rotl(b, 30);                                                                                     \
    } while (0)
// Takes the bit of c where b is 1 and of d where b is 0: with b = 1 the result is (c ^ d) ^ d = c.
#define QS_SHA1_CH(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define QS_SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
// The majority bit: 1 when at least two of the three inputs are 1.
#define QS_SHA1_MAJ(b, c, d) (((b) & (c)) | (((b) | (c)) & (d)))
#define QS_SHA1_R0(a, b, c, d, e, i) QS_SHA1_ROUND(a, b, c, d, e, QS_SHA1_CH(b, c, d), 0x5A827999u, w[i])
// From round 16 a word is computed over the one sixteen rounds older. For i = 16 the window slots
// are 13, 8, 2 and 0, and the result replaces slot 0. Rounds must therefore run in order, each
// exactly once.
#define QS_SHA1_R1(a, b, c, d, e, i)                                                                         \
    QS_SHA1_ROUND(a, b, c, d, e, QS_SHA1_CH(b, c, d), 0x5A827999u, QS_SHA1_SCHEDULE(i))
#define QS_SHA1_R2(a, b, c, d, e, i)                                                                         \
    QS_SHA1_ROUND(a, b, c, d, e, QS_SHA1_PARITY(b, c, d), 0x6ED9EBA1u, QS_SHA1_SCHEDULE(i))
#define QS_SHA1_R3(a, b, c, d, e, i)                                                                         \
    QS_SHA1_ROUND(a, b, c, d, e, QS_SHA1_MAJ(b, c, d), 0x8F1BBCDCu, QS_SHA1_SCHEDULE(i))
#define QS_SHA1_R4(a, b, c, d, e, i)                                                                         \
    QS_SHA1_ROUND(a, b, c, d, e, QS_SHA1_PARITY(b, c, d), 0xCA62C1D6u, QS_SHA1_SCHEDULE(i))
// Five rounds bring the variables back to their starting names.
#define QS_SHA1_FIVE(R, i)                                                                                   \
    R(a, b, c, d, e, (i));                                                                                   \
    R(e, a, b, c, d, (i) + 1);                                                                               \
    R(d, e, a, b, c, (i) + 2);                                                                               \
    R(c, d, e, a, b, (i) + 3);                                                                               \
    R(b, c, d, e, a, (i) + 4)

void PortableBlocks(std::uint32_t* h, const std::uint8_t* data, std::size_t count)
{
    for (; count > 0; --count, data += 64) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) {
            w[i] = LoadBig(data + 4 * i);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        QS_SHA1_FIVE(QS_SHA1_R0, 0);
        QS_SHA1_FIVE(QS_SHA1_R0, 5);
        QS_SHA1_FIVE(QS_SHA1_R0, 10);
        // Rounds 15 to 19 are written out because the change from loaded words to computed ones
        // falls inside this group of five. The names still rotate as in QS_SHA1_FIVE, so round 20
        // starts with a to e in their places.
        QS_SHA1_R0(a, b, c, d, e, 15);
        QS_SHA1_R1(e, a, b, c, d, 16);
        QS_SHA1_R1(d, e, a, b, c, 17);
        QS_SHA1_R1(c, d, e, a, b, 18);
        QS_SHA1_R1(b, c, d, e, a, 19);
        QS_SHA1_FIVE(QS_SHA1_R2, 20);
        QS_SHA1_FIVE(QS_SHA1_R2, 25);
        QS_SHA1_FIVE(QS_SHA1_R2, 30);
        QS_SHA1_FIVE(QS_SHA1_R2, 35);
        QS_SHA1_FIVE(QS_SHA1_R3, 40);
        QS_SHA1_FIVE(QS_SHA1_R3, 45);
        QS_SHA1_FIVE(QS_SHA1_R3, 50);
        QS_SHA1_FIVE(QS_SHA1_R3, 55);
        QS_SHA1_FIVE(QS_SHA1_R4, 60);
        QS_SHA1_FIVE(QS_SHA1_R4, 65);
        QS_SHA1_FIVE(QS_SHA1_R4, 70);
        QS_SHA1_FIVE(QS_SHA1_R4, 75);
        // Eighty rounds are sixteen full turns of the names, so each variable is added to the
        // state word it was loaded from.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

#undef QS_SHA1_FIVE
#undef QS_SHA1_R4
#undef QS_SHA1_R3
#undef QS_SHA1_R2
#undef QS_SHA1_R1
#undef QS_SHA1_R0
#undef QS_SHA1_MAJ
#undef QS_SHA1_PARITY
#undef QS_SHA1_CH
#undef QS_SHA1_ROUND
#undef QS_SHA1_SCHEDULE

#ifdef QS_SHA1_X86

// The SHA extensions run four rounds per instruction: sha1rnds4 takes the next four schedule words
// with E already added (sha1nexte adds the rotated A of four rounds back), sha1msg1, an xor and
// sha1msg2 compute the schedule's next four words. The state sits in one register as A..D from the
// high lane down, E in the high lane of another. Round group g (four rounds) uses message register
// g % 4 and round function g / 5; the schedule for group g + 1 is finished in group g, so each group
// completes msg2 for the next, xors for the one after and starts msg1 for the third.
#define QS_SHA1NI_ROUNDS(E_USE, E_NEXT, M, FN)                                                               \
    do {                                                                                                     \
        E_USE = _mm_sha1nexte_epu32(E_USE, M);                                                               \
        E_NEXT = abcd;                                                                                       \
        abcd = _mm_sha1rnds4_epu32(abcd, E_USE, FN);                                                         \
    } while (0)

// The attribute enables these instructions for this function alone, leaving the rest of the code
// runnable on processors without them. Call it only when ProcessorEngineUsable returns true. A
// count of zero writes the state back unchanged.
__attribute__((target("sha,sse4.1"))) void ProcessorBlocks(std::uint32_t* h, const std::uint8_t* data,
                                                           std::size_t count)
{
    // Reverses all sixteen bytes: big-endian words, first word in the high lane.
    const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    // 0x1B reverses the four lanes, bringing h[0] to the high lane where the SHA instructions
    // expect A. The unaligned load is needed because h is only aligned for 32-bit words.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    // The three low lanes must be zero: adding e0 to m0 then puts E on the first message word and
    // leaves the other three alone.
    __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0);
    __m128i e1;

    for (; count > 0; --count, data += 64) {
        // The state before the block is kept because it must be added to the result of the eighty
        // rounds.
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e0;
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), order);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), order);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), order);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), order);

        // Group 0: E is the saved E itself, so it is added, not rotated.
        e0 = _mm_add_epi32(e0, m0);
        // Taken before the rounds change abcd: its A, rotated by 30, is the E that the next group
        // needs.
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        // Group 1.
        QS_SHA1NI_ROUNDS(e1, e0, m1, 0);
        // Starts words 16 to 19 in m0 by combining the words 16 and 14 places back. The xor with
        // m2 below brings in those 8 places back, and msg2 in group 3 adds those 3 places back and
        // rotates by one.
        m0 = _mm_sha1msg1_epu32(m0, m1);
        // Group 2.
        QS_SHA1NI_ROUNDS(e0, e1, m2, 0);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);
        // Groups 3 to 16 follow one pattern, with the registers turning by one each group.
#define QS_SHA1NI_GROUP(E_USE, E_NEXT, M_NOW, M_NEXT, M_AFTER, M_THIRD, FN)                                  \
    do {                                                                                                     \
        M_NEXT = _mm_sha1msg2_epu32(M_NEXT, M_NOW);                                                          \
        QS_SHA1NI_ROUNDS(E_USE, E_NEXT, M_NOW, FN);                                                          \
        M_THIRD = _mm_sha1msg1_epu32(M_THIRD, M_NOW);                                                        \
        M_AFTER = _mm_xor_si128(M_AFTER, M_NOW);                                                             \
    } while (0)
        // Group 3 runs rounds 12 to 15 on m3 and first completes words 16 to 19 in m0, which group
        // 4 uses. Odd groups consume e1 and even groups e0. The last argument changes at groups 5,
        // 10 and 15, that is at rounds 20, 40 and 60.
        QS_SHA1NI_GROUP(e1, e0, m3, m0, m1, m2, 0);
        QS_SHA1NI_GROUP(e0, e1, m0, m1, m2, m3, 0);
        QS_SHA1NI_GROUP(e1, e0, m1, m2, m3, m0, 1);
        QS_SHA1NI_GROUP(e0, e1, m2, m3, m0, m1, 1);
        QS_SHA1NI_GROUP(e1, e0, m3, m0, m1, m2, 1);
        QS_SHA1NI_GROUP(e0, e1, m0, m1, m2, m3, 1);
        QS_SHA1NI_GROUP(e1, e0, m1, m2, m3, m0, 1);
        QS_SHA1NI_GROUP(e0, e1, m2, m3, m0, m1, 2);
        QS_SHA1NI_GROUP(e1, e0, m3, m0, m1, m2, 2);
        QS_SHA1NI_GROUP(e0, e1, m0, m1, m2, m3, 2);
        QS_SHA1NI_GROUP(e1, e0, m1, m2, m3, m0, 2);
        QS_SHA1NI_GROUP(e0, e1, m2, m3, m0, m1, 2);
        QS_SHA1NI_GROUP(e1, e0, m3, m0, m1, m2, 3);
        QS_SHA1NI_GROUP(e0, e1, m0, m1, m2, m3, 3);
#undef QS_SHA1NI_GROUP
        // Group 17: the last xor, no new schedule started.
        m2 = _mm_sha1msg2_epu32(m2, m1);
        QS_SHA1NI_ROUNDS(e1, e0, m1, 3);
        // m3 had its msg1 step in group 16. This xor must come before the msg2 that completes
        // words 76 to 79.
        m3 = _mm_xor_si128(m3, m1);
        // Group 18: the last schedule words.
        m3 = _mm_sha1msg2_epu32(m3, m2);
        QS_SHA1NI_ROUNDS(e0, e1, m2, 3);
        // Group 19.
        QS_SHA1NI_ROUNDS(e1, e0, m3, 3);

        // e0 holds the state from before the last four rounds. One instruction rotates its A into
        // the final E and adds the saved E, and it copies the zero low lanes of eSaved, so e0 is
        // ready for the next block.
        e0 = _mm_sha1nexte_epu32(e0, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }

    // The same lane reversal as at loading puts A back into h[0].
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = std::uint32_t(_mm_extract_epi32(e0, 3));
}

#undef QS_SHA1NI_ROUNDS

bool ProcessorHasShaExtensions()
{
    const platform::CpuFeatures& cpu = platform::ProcessorFeatures();
    // Both flags are needed, because the function is compiled for both sets and uses the SSE4.1
    // lane extract at its end.
    return cpu.sha && cpu.sse41;
}

#else

// Keeps the name defined on other processors, so the selection code needs no conditions of its
// own.
void ProcessorBlocks(std::uint32_t* h, const std::uint8_t* data, std::size_t count)
{
    PortableBlocks(h, data, count);
}

bool ProcessorHasShaExtensions()
{
    return false;
}

#endif

bool ProcessorEngineUsable()
{
    static const bool usable = ProcessorHasShaExtensions();
    return usable;
}

std::atomic<BlockFunction>& SelectedBlocks()
{
    // Being local, the pointer is initialised on first use, so a digest made during static
    // initialisation also finds it ready.
    static std::atomic<BlockFunction> blocks{ProcessorEngineUsable() ? &ProcessorBlocks : &PortableBlocks};
    return blocks;
}

void Blocks(std::uint32_t* h, const std::uint8_t* data, std::size_t count)
{
    // Relaxed order suffices: the pointer leads only to code, and no other data is published with
    // it.
    SelectedBlocks().load(std::memory_order_relaxed)(h, data, count);
}

} // namespace

void Sha1::Restart()
{
    h[0] = 0x67452301u;
    h[1] = 0xEFCDAB89u;
    h[2] = 0x98BADCFEu;
    h[3] = 0x10325476u;
    h[4] = 0xC3D2E1F0u;
    // The bytes in pending can stay, since a pendingLength of 0 means none of them will be read.
    total = 0;
    pendingLength = 0;
}

bool Sha1::ProcessorEngineAvailable()
{
    return ProcessorEngineUsable();
}

Sha1::Engine Sha1::CurrentEngine()
{
    return SelectedBlocks().load(std::memory_order_relaxed) == &ProcessorBlocks ? Engine::Processor
                                                                                : Engine::Portable;
}

Sha1::Engine Sha1::SelectEngine(Engine wanted)
{
    // A request for the processor engine falls back to the portable one without an error; the
    // returned engine tells the caller.
    const bool processor = wanted == Engine::Processor && ProcessorEngineUsable();
    SelectedBlocks().store(processor ? &ProcessorBlocks : &PortableBlocks, std::memory_order_relaxed);
    return CurrentEngine();
}

void Sha1::Update(const void* data, std::size_t length)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    total += length;
    if (pendingLength > 0) {
        // Tops up the partial block first. With 60 bytes pending and 10 arriving, 4 complete the
        // block and the other 6 are stored at the end.
        const std::size_t take = length < 64 - pendingLength ? length : 64 - pendingLength;
        std::memcpy(pending + pendingLength, p, take);
        pendingLength += take;
        p += take;
        length -= take;
        if (pendingLength < 64) {
            return;
        }
        Blocks(h, pending, 1);
        pendingLength = 0;
    }
    if (length >= 64) {
        // Whole blocks are compressed straight from the caller's memory. A length of 200 gives 3
        // blocks, moves p by 192 and leaves 8 bytes.
        Blocks(h, p, length / 64);
        p += length & ~std::size_t(63);
        length &= 63;
    }
    if (length > 0) {
        std::memcpy(pending, p, length);
        // Nothing is pending at this point, so the rest starts at offset 0. It is shorter than 64
        // bytes, which keeps a full block from ever waiting in pending.
        pendingLength = length;
    }
}

Sha1::Digest Sha1::Final() const
{
    Sha1 copy(*this);
    // Taken from this object's total, so the padding fed to the copy is not counted.
    const std::uint64_t bits = total * 8;
    // 72 bytes is the longest tail: with 56 pending, 64 of padding and 8 of length.
    std::uint8_t tail[72] = {0x80};
    // Pads to 8 bytes short of a block end. With 3 pending, 53 + 8 fills one block; with 60
    // pending the length no longer fits, so 60 + 8 runs to the end of a second.
    const std::size_t padLength = (pendingLength < 56 ? 56 : 120) - pendingLength;
    for (int i = 0; i < 8; ++i) {
        tail[padLength + i] = std::uint8_t(bits >> (56 - 8 * i));
    }
    // The tail ends on a block boundary, so this call compresses everything and copy.h is final.
    copy.Update(tail, padLength + 8);
    Digest out{};
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = std::uint8_t(copy.h[i] >> 24);
        out[4 * i + 1] = std::uint8_t(copy.h[i] >> 16);
        out[4 * i + 2] = std::uint8_t(copy.h[i] >> 8);
        out[4 * i + 3] = std::uint8_t(copy.h[i]);
    }
    return out;
}
