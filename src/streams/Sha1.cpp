#include "streams/Sha1.h"

#include <cstring>

namespace {

inline std::uint32_t Rotl(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t LoadBig(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

} // namespace

void Sha1::Restart()
{
    h[0] = 0x67452301u;
    h[1] = 0xEFCDAB89u;
    h[2] = 0x98BADCFEu;
    h[3] = 0x10325476u;
    h[4] = 0xC3D2E1F0u;
    total = 0;
    pendingLength = 0;
}

// Fully unrolled rounds with the five working variables renamed from round to round instead of
// moved, and the message schedule in a 16-word circular window.
#define QS_SHA1_SCHEDULE(i)                                                                                  \
    (w[(i)&15] = Rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
#define QS_SHA1_ROUND(a, b, c, d, e, f, k, x)                                                                \
    do {                                                                                                     \
        e += Rotl(a, 5) + (f) + (k) + (x);                                                                   \
        b = Rotl(b, 30);                                                                                     \
    } while (0)
#define QS_SHA1_CH(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define QS_SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
#define QS_SHA1_MAJ(b, c, d) (((b) & (c)) | (((b) | (c)) & (d)))
#define QS_SHA1_R0(a, b, c, d, e, i) QS_SHA1_ROUND(a, b, c, d, e, QS_SHA1_CH(b, c, d), 0x5A827999u, w[i])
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

void Sha1::Blocks(const std::uint8_t* data, std::size_t count)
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

void Sha1::Update(const void* data, std::size_t length)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    total += length;
    if (pendingLength > 0) {
        const std::size_t take = length < 64 - pendingLength ? length : 64 - pendingLength;
        std::memcpy(pending + pendingLength, p, take);
        pendingLength += take;
        p += take;
        length -= take;
        if (pendingLength < 64) {
            return;
        }
        Blocks(pending, 1);
        pendingLength = 0;
    }
    if (length >= 64) {
        Blocks(p, length / 64);
        p += length & ~std::size_t(63);
        length &= 63;
    }
    if (length > 0) {
        std::memcpy(pending, p, length);
        pendingLength = length;
    }
}

Sha1::Digest Sha1::Final() const
{
    Sha1 copy(*this);
    const std::uint64_t bits = total * 8;
    std::uint8_t tail[72] = {0x80};
    const std::size_t padLength = (pendingLength < 56 ? 56 : 120) - pendingLength;
    for (int i = 0; i < 8; ++i) {
        tail[padLength + i] = std::uint8_t(bits >> (56 - 8 * i));
    }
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
