/*
 * Seals CD-TEXT packs with a CRC and regroups their bits between 8-bit bytes and the 6-bit symbols
 * of the raw form. Packing stores the CRC before it splits the bytes; unpacking only regroups and
 * does not test the CRC.
 */
#include "engine/cdtext/CdTextPacks.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> MakeCrcTable()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

} // namespace

// Starts from 0 and inverts the result, so a run of zero bytes gives 0xFFFF, not 0.
uint16_t CdTextCrc(const uint8_t* bytes, int64_t count)
{
    uint16_t crc = 0;
    for (int64_t i = 0; i < count; ++i)
        crc = uint16_t((crc << 8) ^ kCrcTable[((crc >> 8) ^ bytes[i]) & 0xFF]);
    return uint16_t(~crc);
}

void CdTextPackToRaw(uint8_t* pack, uint8_t* raw)
{
    const uint16_t crc = CdTextCrc(pack, 16);
    pack[16] = uint8_t(crc >> 8);
    pack[17] = uint8_t(crc);
    // Three bytes become four symbols, high bits first: 0x80 0x01 0x02 gives 0x20 0x00 0x04 0x02.
    for (uint32_t i = 0; i < kCdTextPackSize / 3; ++i) {
        const uint8_t a = pack[3 * i];
        const uint8_t b = pack[3 * i + 1];
        const uint8_t c = pack[3 * i + 2];
        raw[4 * i] = uint8_t(a >> 2);
        raw[4 * i + 1] = uint8_t(((a & 3) << 4) | (b >> 4));
        raw[4 * i + 2] = uint8_t(((b & 15) << 2) | (c >> 6));
        raw[4 * i + 3] = uint8_t(c & 63);
    }
}

void CdTextRawToPack(const uint8_t* raw, uint8_t* pack)
{
    for (uint32_t i = 0; i < kCdTextPackSize / 3; ++i) {
        // The top two bits of a raw byte are no part of the symbol and are dropped.
        const uint8_t s0 = raw[4 * i] & 63;
        const uint8_t s1 = raw[4 * i + 1] & 63;
        const uint8_t s2 = raw[4 * i + 2] & 63;
        const uint8_t s3 = raw[4 * i + 3] & 63;
        pack[3 * i] = uint8_t((s0 << 2) | (s1 >> 4));
        pack[3 * i + 1] = uint8_t(((s1 & 15) << 4) | (s2 >> 2));
        pack[3 * i + 2] = uint8_t(((s2 & 3) << 6) | s3);
    }
}

// The result selects the converter in Encode; its default case there is Latin-1.
uint8_t CdTextCharacterCodeOf(uint8_t languageCode)
{
    switch (languageCode) {
    case 0x65:
        return 0x81;
    case 0x69:
        return 0x80;
    case 0x75:
        return 0x82;
    default:
        return 0x00;
    }
}
